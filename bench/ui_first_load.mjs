// The dashboard's first load in headless Chromium, as a browser that has nothing
// cached sees it: every response the page takes until the dashboard shows its
// tiles, its fonts are in and the network has gone quiet. Sizes are what came over
// the wire (headers and body). Prints one JSON line:
// {"bytes":n,"responses":[{"path":"/app.js","bytes":n},...]}
// Usage: node ui_first_load.mjs <engine url>
import { startBrowser, watchedPage } from "../tests/ui/harness.mjs";

const [url] = process.argv.slice(2);
const browser = await startBrowser();
const sizes = [];
let responses = [];
try {
  const { page, problems } = await watchedPage(browser);
  page.on("requestfinished", (r) => sizes.push(r.sizes().then((s) => ({
    path: new URL(r.url()).pathname, bytes: s.responseHeadersSize + s.responseBodySize }))));
  await page.goto(`${url}#dashboard`, { waitUntil: "load" });
  await page.waitForFunction(
    () => Number(document.body.dataset.loaded || 0) > 0 && document.querySelectorAll("#dash-tiles .tile").length > 0,
    null, { timeout: 30000 });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForLoadState("networkidle");
  if (problems.length) throw new Error(problems.join("\n"));
  responses = await Promise.all(sizes);
} finally {
  await browser.close();
}
console.log(JSON.stringify({ bytes: responses.reduce((n, r) => n + r.bytes, 0), responses }));
