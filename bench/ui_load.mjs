// Times the dashboard in headless Chromium: from navigation (a reload of the
// open office tab, as a clerk does) to the moment its tiles and latest
// remittances are on the screen. Prints one JSON line: {"runs":[ms,...]}.
// Usage: node ui_load.mjs <engine url> <runs>
import { startBrowser, watchedPage } from "../tests/ui/harness.mjs";

const [url, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
const browser = await startBrowser();
const times = [];
try {
  const { page, problems } = await watchedPage(browser);
  // The first load starts the tab's renderer and fills the font cache.
  await page.goto(`${url}#dashboard`, { waitUntil: "commit" });
  for (let i = 0; i <= runs; ++i) {
    if (i > 0) await page.reload({ waitUntil: "commit" });
    await page.waitForFunction(
      () => document.querySelectorAll("#dash-tiles .tile").length > 0 &&
        document.querySelectorAll("#dash-rem li").length > 0,
      null, { timeout: 30000, polling: "raf" })
      .catch(async (e) => {
        const screen = await page.evaluate(() => document.body.innerText.slice(0, 400)).catch(() => "");
        throw new Error(`${e.message}\n${problems.join("\n")}\n${screen}`);
      });
    if (i > 0) times.push(await page.evaluate(() => performance.now()));
  }
} finally {
  await browser.close();
}
console.log(JSON.stringify({ runs: times }));
