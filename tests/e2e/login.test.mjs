// Logs in through the phone pages of the real server process, in headless Chromium.
// Needs LABELKITE_TEST_SERVER (the test server program) and LABELKITE_DEMO_SEED (the demo seeding
// tool); LABELKITE_E2E_ARTIFACTS names the folder for screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const serverProgram = process.env.LABELKITE_TEST_SERVER;
const seedProgram = process.env.LABELKITE_DEMO_SEED;
const artifacts = process.env.LABELKITE_E2E_ARTIFACTS ?? path.join(tmpdir(), 'labelkite-e2e-artifacts');

// The person that the demo seeding tool creates.
const demoLogin = { user: 'demo@ferrowick.example', password: 'demo1234', name: 'Demo User' };

let programFolder;
let server;
let baseUrl;
let browser;

// Starts a copy of the test server placed in `folder`, which thereby becomes its program folder,
// from another working directory; resolves with its ports once it serves.
function startServer(folder) {
  const program = path.join(folder, path.basename(serverProgram));
  copyFileSync(serverProgram, program);
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { cwd: tmpdir(), stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    const ports = {};
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`test server ended early with ${code}`)));
    lines.on('line', (line) => {
      const [key, value] = line.trim().split(/\s+/);
      if (key === 'http' || key === 'https') ports[key] = Number(value);
      if (key === 'ready') resolve({ child, ports });
    });
  });
}

before(async () => {
  assert.ok(serverProgram, 'LABELKITE_TEST_SERVER must name the test server program');
  assert.ok(seedProgram, 'LABELKITE_DEMO_SEED must name the demo seeding tool');
  programFolder = mkdtempSync(path.join(tmpdir(), 'labelkite-e2e-'));
  mkdirSync(artifacts, { recursive: true });
  execFileSync(seedProgram, [programFolder], { stdio: 'inherit' });
  server = await startServer(programFolder);
  baseUrl = `http://127.0.0.1:${server.ports.http}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
  if (server) {
    server.child.removeAllListeners('exit');  // its early-end check no longer applies
    const ended = new Promise((resolve) => server.child.once('exit', resolve));
    server.child.stdin.end();  // the test server stops when its input closes
    assert.equal(await ended, 0, 'the test server did not stop cleanly');
  }
  if (programFolder) rmSync(programFolder, { recursive: true, force: true });
});

async function newPhonePage() {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
  });
  return context.newPage();
}

test('a member of staff logs in and reaches the job page; a wrong password is refused', async () => {
  const page = await newPhonePage();
  try {
    await page.goto(`${baseUrl}/`);
    assert.equal(new URL(page.url()).pathname, '/m');
    assert.equal(await page.title(), 'Ferrowick Labelkite');

    // The "Login" page, with "Job No" and "Capture" not yet reachable.
    const userName = page.locator('#UniEUserName');
    const password = page.locator('#UniEPassword');
    await userName.waitFor();
    assert.equal(await page.locator('#tsLogin-tab').getAttribute('aria-selected'), 'true');
    assert.ok(await page.locator('#tsJob-tab').isDisabled());
    assert.ok(await page.locator('#tsGallery-tab').isDisabled());
    assert.equal(await userName.getAttribute('placeholder'), 'Login');
    assert.equal(await userName.getAttribute('maxlength'), '50');
    assert.equal(await password.getAttribute('placeholder'), 'Password');
    assert.equal(await password.getAttribute('maxlength'), '16');
    assert.equal(await password.getAttribute('type'), 'password');

    // A wrong password: the message box, and still the "Login" page.
    await userName.fill(demoLogin.user);
    await password.fill(`${demoLogin.password}x`);
    await page.locator('#btnLogin').click();
    const dialog = page.locator('#lk-dialog');
    await dialog.getByText('Login failed, please retry').waitFor();
    assert.equal(await page.locator('#lk-dialog-title').textContent(), 'Ferrowick Labelkite');
    await page.locator('#lk-dialog-ok').click();
    await dialog.waitFor({ state: 'hidden' });
    assert.ok(await page.locator('#tsJob-tab').isDisabled());

    // The right password: the "Job No" page with the person's name and id.
    await password.fill(demoLogin.password);
    await page.locator('#btnLogin').click();
    await page.locator('#lblInfo').getByText(/RespID: \d+/).waitFor();
    assert.match(await page.locator('#lblInfo').innerText(), new RegExp(`^${demoLogin.name}\\s+RespID: \\d+$`));
    assert.equal(await page.locator('#tsJob-tab').getAttribute('aria-selected'), 'true');
    assert.ok(await page.locator('#tsGallery-tab').isEnabled());
    assert.ok(await page.locator('#lblJobNo').isVisible());
    assert.equal(await page.locator('#UnimJobNo').inputValue(), '0');
    assert.ok(await dialog.isHidden());
    await page.screenshot({ path: path.join(artifacts, 'login.png') });
  } finally {
    await page.context().close();
  }
});
