// Shared steps of the browser tests of the office tools: an engine, a page at the
// chosen width, waiting for texts, opening screens and saving screenshots.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startBrowser, startEngine } from "./harness.mjs";

export async function session(width, { shotsDir = "suite", env = {} } = {}) {
  const height = width < 600 ? 844 : 768;
  const shots = join(process.env.TAROVELO_UI_SHOTS || "ui-shots", String(width), shotsDir);
  mkdirSync(shots, { recursive: true });
  const engine = await startEngine({ env });
  const browser = await startBrowser();
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1, acceptDownloads: true });
  const page = await context.newPage();
  page.setDefaultTimeout(15000);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e.stack || e)));
  page.on("console", (m) => { if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) pageErrors.push(m.text()); });

  const text = async (sel) => (await page.locator(sel).first().innerText()).trim();
  async function see(sel, pattern, timeout = 10000) {
    const re = pattern instanceof RegExp ? pattern : new RegExp(pattern.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
    try {
      await page.waitForFunction(([s, src, flags]) => {
        return [...document.querySelectorAll(s)].some((el) => el.offsetParent !== null && new RegExp(src, flags).test(el.innerText.trim()));
      }, [sel, re.source, re.flags], { timeout });
    } catch {
      assert.fail(`${sel}: expected ${re} but shows ${JSON.stringify(await text(sel).catch(() => "(missing)"))}`);
    }
  }
  async function open(id) {
    const link = page.locator(`nav a[href="#${id}"]`);
    // Phones keep the screens beyond the daily five in the "More" sheet, which
    // opens once the shell has started (a screen is shown): a press before
    // that, on a slow machine, is lost, so it is pressed again until it opens.
    if (!(await link.isVisible())) {
      await page.waitForSelector("body[data-screen]");
      for (let i = 0; i < 5 && !(await link.isVisible()); i++) {
        await page.locator("#nav-more").click();
        await link.waitFor({ state: "visible", timeout: 2000 }).catch(() => {});
      }
    }
    await link.scrollIntoViewIfNeeded();
    await link.click();
    await page.waitForSelector(`body[data-screen="${id}"]`);
  }
  let shotNo = 0;
  async function shot(name) {
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(shots, `${String(++shotNo).padStart(2, "0")}-${name}.png`), fullPage: true });
  }
  // Engine calls made by the test itself (setting the scene), not by the page.
  async function call(method, path, body) {
    const res = await fetch(engine.url + path.replace(/^\//, ""), {
      method, headers: body ? { "Content-Type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined,
    });
    return { status: res.status, data: await res.json().catch(() => null) };
  }
  async function close(failed) {
    if (failed && pageErrors.length) console.error("page errors:", pageErrors);
    if (failed) await page.screenshot({ path: join(shots, "failure.png"), fullPage: true }).catch(() => {});
    await browser.close();
    await engine.stop();
  }
  return { engine, browser, context, page, pageErrors, text, see, open, shot, call, close, shots };
}

export async function run(name, body) {
  let ctx = null;
  let failed = false;
  try {
    // The session kept through the callback is closed even when the body
    // returns nothing: a lost session leaves its engine and browser running,
    // holding a port the next tests then cannot have.
    ctx = (await body((c) => (ctx = c))) ?? ctx;
    // No scenario passes with an error on the page's console, whether or not
    // the scenario looked (a scenario that provokes one on purpose empties the
    // list after checking it).
    if (ctx?.pageErrors?.length) throw new Error(`errors on the page: ${ctx.pageErrors.join(" | ")}`);
    console.log(`${name}: passed`);
  } catch (e) {
    failed = true;
    console.error(`${name}: FAILED\n`, e);
  } finally {
    // Cleaning up must never hold the test past its verdict.
    const limit = new Promise((r) => setTimeout(r, 20000, "cleanup timed out"));
    const done = Promise.resolve().then(() => ctx?.close?.(failed)).catch((e) => `cleanup failed: ${e}`);
    const note = await Promise.race([done, limit]);
    if (typeof note === "string") console.error(note);
  }
  process.exit(failed ? 1 : 0);
}
