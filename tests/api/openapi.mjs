// The API description the engine serves: a valid OpenAPI 3.1 document
// (checked by a maintained validator), every reference in it resolves, and
// its operations are exactly the fleet routes of the engine's route table.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Validator } from "@seriousme/openapi-schema-validator";
import { startEngine } from "../ui/harness.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

// The route table as the engine is built from it: {"METHOD", "/path", handler}.
const table = readFileSync(join(root, "web", "routes.cpp"), "utf8");
const routes = new Set([...table.matchAll(/\{"([A-Z]+)",\s*"(\/[^"]*)",\s*fleet::\w+\}/g)]
  .map(([, method, path]) => `${method} ${path}`));
check(routes.size >= 30, `read only ${routes.size} routes from web/routes.cpp`);

const engine = await startEngine();
let doc;
try {
  const res = await fetch(new URL("api/openapi.json", engine.url));
  check(res.status === 200, `GET /api/openapi.json answered ${res.status}`);
  check((res.headers.get("content-type") || "").startsWith("application/json"),
        `content type ${res.headers.get("content-type")}`);
  doc = await res.json();
} finally {
  await engine.stop();
}

const validator = new Validator();
const result = await validator.validate(structuredClone(doc));
check(result.valid, `not a valid OpenAPI document: ${JSON.stringify(result.errors, null, 1)}`);
check(validator.version === "3.1", `validated as OpenAPI ${validator.version}, not 3.1`);

// Every local reference names something that exists.
const resolve = (ref) => ref.slice(2).split("/").reduce((node, key) => node?.[key], doc);
(function walk(node, at) {
  if (Array.isArray(node)) return node.forEach((v, i) => walk(v, `${at}/${i}`));
  if (!node || typeof node !== "object") return;
  if (typeof node.$ref === "string")
    check(node.$ref.startsWith("#/") && resolve(node.$ref) !== undefined, `${at}: unresolved ${node.$ref}`);
  for (const [k, v] of Object.entries(node)) walk(v, `${at}/${k}`);
})(doc, "#");

const methods = ["get", "post", "put", "patch", "delete", "options", "head"];
const described = new Set();
for (const [path, item] of Object.entries(doc.paths))
  for (const m of methods) if (item[m]) {
    described.add(`${m.toUpperCase()} ${path}`);
    // Each operation says what a refusal looks like.
    const errors = Object.keys(item[m].responses).filter((code) => code >= "400");
    check(errors.length > 0, `${m.toUpperCase()} ${path} describes no error answer`);
  }
for (const r of routes) check(described.has(r), `served but not described: ${r}`);
for (const d of described) check(routes.has(d), `described but not served: ${d}`);

if (failures.length) {
  console.error(failures.join("\n"));
  console.log(`0 passed, ${failures.length} failed`);
  process.exit(1);
}
console.log(`openapi: ${described.size} operations, valid OpenAPI ${validator.version}`);
