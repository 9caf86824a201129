// What the browser tests share: the test server as a real process in a program folder of its own,
// seeded with the demo person and jobs, and headless Chromium with a fake camera.
// Needs LABELKITE_TEST_SERVER (the test server program) and LABELKITE_DEMO_SEED (the demo seeding
// tool); LABELKITE_E2E_ARTIFACTS names the folder for screenshots.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

export const artifacts = process.env.LABELKITE_E2E_ARTIFACTS ?? path.join(tmpdir(), 'labelkite-e2e-artifacts');

// The person and jobs that the demo seeding tool creates.
export const demoLogin = { user: 'demo@ferrowick.example', password: 'demo1234', name: 'Demo User' };

// Starts a copy of the test server placed in `folder`, which thereby becomes its program folder,
// from another working directory; resolves once it serves, with its ports and image folder.
function startServer(serverProgram, folder) {
  const program = path.join(folder, path.basename(serverProgram));
  copyFileSync(serverProgram, program);
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { cwd: tmpdir(), stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    const ports = {};
    let images;
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`test server ended early with ${code}`)));
    lines.on('line', (line) => {
      const [key, ...rest] = line.trim().split(/\s+/);
      if (key === 'http' || key === 'https') ports[key] = Number(rest[0]);
      if (key === 'images') images = rest.join(' ');
      if (key === 'ready') resolve({ child, ports, images });
    });
  });
}

// The seeded server and a browser; `stop` ends both and removes the program folder.
export async function startRoad() {
  const serverProgram = process.env.LABELKITE_TEST_SERVER;
  const seedProgram = process.env.LABELKITE_DEMO_SEED;
  assert.ok(serverProgram, 'LABELKITE_TEST_SERVER must name the test server program');
  assert.ok(seedProgram, 'LABELKITE_DEMO_SEED must name the demo seeding tool');
  const programFolder = mkdtempSync(path.join(tmpdir(), 'labelkite-e2e-'));
  mkdirSync(artifacts, { recursive: true });
  execFileSync(seedProgram, [programFolder], { stdio: 'inherit' });
  const server = await startServer(serverProgram, programFolder);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });

  return {
    programFolder,
    imageFolder: server.images,
    baseUrl: `http://127.0.0.1:${server.ports.http}`,
    // A phone-sized page of its own context.
    async newPhonePage() {
      const context = await browser.newContext({
        viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
      });
      return context.newPage();
    },
    async stop() {
      await browser.close();
      server.child.removeAllListeners('exit');  // its early-end check no longer applies
      const ended = new Promise((resolve) => server.child.once('exit', resolve));
      server.child.stdin.end();  // the test server stops when its input closes
      assert.equal(await ended, 0, 'the test server did not stop cleanly');
      rmSync(programFolder, { recursive: true, force: true });
    },
  };
}

// Logs the demo person in from the page at `/` and returns the person's RespID as shown.
export async function logIn(page, baseUrl) {
  await page.goto(`${baseUrl}/`);
  await page.locator('#UniEUserName').fill(demoLogin.user);
  await page.locator('#UniEPassword').fill(demoLogin.password);
  await page.locator('#btnLogin').click();
  await page.locator('#lblInfo').getByText(/RespID: \d+/).waitFor();
  return Number((await page.locator('#lblInfo').innerText()).match(/RespID: (\d+)/)[1]);
}
