// Starts a real engine in a throw-away application folder and a headless
// Debian Chromium pointed at it. Used by the browser tests of the office screens.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const CONSOLE_PREFIX = "[VelkanCode] Local engine listening at ";

// `env` adds variables for the engine, such as the base address of a fake outside service.
export async function startEngine({ env = {} } = {}) {
  const built = process.env.TAROVELO_APP_DIR;
  if (!built) throw new Error("TAROVELO_APP_DIR is not set (run through ctest)");
  const dir = mkdtempSync(join(tmpdir(), "tarovelo-ui-"));
  // A copy, not a link: the engine finds its folder from its own executable path.
  copyFileSync(join(built, "tarovelo"), join(dir, "tarovelo"));
  chmodSync(join(dir, "tarovelo"), 0o755);
  cpSync(join(built, "ui"), join(dir, "ui"), { recursive: true });
  mkdirSync(join(dir, "config"));
  const child = spawn(join(dir, "tarovelo"), ["--headless"], {
    cwd: dir,
    env: { ...process.env, XDG_CONFIG_HOME: join(dir, "config"), VELKAN_API_BASE: "http://127.0.0.1:9", ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`engine did not start:\n${output}`)), 20000);
    const take = (chunk) => {
      output += chunk;
      const at = output.indexOf(CONSOLE_PREFIX);
      const end = at >= 0 ? output.indexOf("\n", at) : -1;
      if (end > 0) {
        clearTimeout(timer);
        resolve(output.slice(at + CONSOLE_PREFIX.length, end).trim());
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`engine exited (${code}):\n${output}`)); });
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const gone = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 8000);
      await gone;
      clearTimeout(timer);
    }
    rmSync(dir, { recursive: true, force: true });
  };
  return { url: url.endsWith("/") ? url : url + "/", dir, stop };
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: process.env.TAROVELO_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// A desktop-sized page whose script errors and failed requests are collected
// in `problems`, for the bench scripts that time or weigh the dashboard.
export async function watchedPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("requestfailed", (r) => problems.push(`${r.url()} failed`));
  return { context, page, problems };
}
