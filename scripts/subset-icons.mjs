#!/usr/bin/env node
// Builds the interface's icon font: the solid face of the Font Awesome package cut
// down to the glyphs the office screens use (the whole face is over 400 KB, most of
// the page's first load). An icon counts as used when a file of ui/ names its
// class (fa-<name>) or ui/velkan-mobile-first.css gives it a glyph: the engine sends
// some names (the milestones) and some screens build the class from a word, and
// those only show through a rule of that stylesheet.
//
// Usage: node scripts/subset-icons.mjs [output]   (default ui/fontawesome.ttf)
// The output is rewritten only when its bytes change, so a build that runs this
// step every time does not make everything after it look new.
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const faDir = join(root, "node_modules/@fortawesome/fontawesome-free");
export const solidFace = join(faDir, "webfonts/fa-solid-900.ttf");
export const interfaceCss = join(root, "ui/velkan-mobile-first.css");

// The interface files that may name an icon class: the page, the entry and shared
// modules, and every screen module.
export function interfaceSources(uiDir = join(root, "ui")) {
  const pick = (dir, test) => readdirSync(dir).filter(test).sort().map((f) => join(dir, f));
  return [
    ...pick(uiDir, (f) => f === "index.html" || f === "app.js" || f === "velkan-shell.js" || /^ui-.*\.js$/.test(f)),
    ...(existsSync(join(uiDir, "screens")) ? pick(join(uiDir, "screens"), (f) => f.endsWith(".js")) : []),
  ];
}

// Icon names written out in a source text. A name is the whole hyphenated word
// ("fa-rotate-right" is rotate-right, not rotate); a class built from a value
// ("fa-${icon}") names nothing by itself.
export function namesIn(text) {
  const out = new Set();
  for (const m of String(text).matchAll(/(?<![\w-])fa-([a-z0-9]+(?:-[a-z0-9]+)*)(?![\w$-])/g)) out.add(m[1]);
  return out;
}

// name -> code point from rules of the form `.fa-name::before { content: "\f013"; }`
// (this interface's stylesheet) or `.fa-name { --fa: "\f013"; }` (the package's).
export function codePointsIn(css) {
  const map = new Map();
  const rule = /\.fa-([a-z0-9-]+)(?:::?before)?\s*\{\s*(?:content|--fa)\s*:\s*"\\([0-9a-fA-F]{2,6})"/g;
  for (const m of String(css).matchAll(rule)) if (!map.has(m[1])) map.set(m[1], parseInt(m[2], 16));
  return map;
}

export function packageCodePoints() {
  return codePointsIn(readFileSync(join(faDir, "css/all.css"), "utf8"));
}

// The icons the interface uses, each with its code point (null when the package
// has no icon of that name: a typo the icon test reports).
export function usedIcons(uiDir = join(root, "ui"), cssFile = interfaceCss) {
  const styled = codePointsIn(readFileSync(cssFile, "utf8"));
  const names = new Set(styled.keys());
  for (const file of interfaceSources(uiDir)) for (const n of namesIn(readFileSync(file, "utf8"))) names.add(n);
  const known = packageCodePoints();
  const icons = new Map();
  for (const n of [...names].sort()) icons.set(n, known.get(n) ?? styled.get(n) ?? null);
  return { icons, styled };
}

export async function buildIconFont() {
  const { default: subsetFont } = await import("subset-font");
  const { icons, styled } = usedIcons();
  // The stylesheet's own code points go in too, so every glyph it can show is there
  // even where its rule and the package disagree.
  const points = new Set([...icons.values(), ...styled.values()].filter((p) => p !== null));
  const text = String.fromCodePoint(...[...points].sort((a, b) => a - b));
  const font = await subsetFont(readFileSync(solidFace), text, { targetFormat: "sfnt" });
  return { font, icons };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = resolve(process.argv[2] || join(root, "ui/fontawesome.ttf"));
  if (!existsSync(solidFace)) {
    console.error(`subset-icons: ${solidFace} is missing: run scripts/setup`);
    process.exit(1);
  }
  const { font, icons } = await buildIconFont();
  const unknown = [...icons].filter(([, p]) => p === null).map(([n]) => n);
  if (unknown.length) console.error(`subset-icons: no icon of that name in the package: ${unknown.join(", ")}`);
  if (!existsSync(out) || !readFileSync(out).equals(font)) writeFileSync(out, font);
}
