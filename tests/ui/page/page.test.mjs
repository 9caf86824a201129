// The phone page's request handling in headless Chromium against the runtime's page server:
// retries while the server cannot be reached, replayed answers, ended sessions, form stack.
// Needs LABELKITE_UI_PAGE_SERVER (the page server program) and LABELKITE_PLAYWRIGHT (playwright-core's
// index.mjs).
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';

const { chromium } = await import(pathToFileURL(process.env.LABELKITE_PLAYWRIGHT).href);

let folder;
let server;
let baseUrl;
let browser;
let page;

function startServer() {
  const program = path.join(folder, 'labelkite-ui-page-server');
  copyFileSync(process.env.LABELKITE_UI_PAGE_SERVER, program);
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { cwd: tmpdir(), stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: child.stdout });
    let port;
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`page server ended early with ${code}`)));
    lines.on('line', (line) => {
      const [key, value] = line.trim().split(/\s+/);
      if (key === 'http') port = Number(value);
      if (key === 'ready') resolve({ child, port });
    });
  });
}

before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'labelkite-ui-page-'));
  const started = await startServer();
  server = started.child;
  baseUrl = `http://127.0.0.1:${started.port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
  });
});

after(async () => {
  await browser?.close();
  if (server) {
    server.removeAllListeners('exit');
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.stdin.end();
    await ended;
  }
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  page = await browser.newPage({ viewport: { width: 320, height: 568 } });
  await page.goto(`${baseUrl}/`);
  await page.waitForSelector('#btnCount');
  await page.waitForSelector('body[data-busy="false"]');
});

afterEach(async () => {
  await page.close();
});

async function closeDialog() {
  await page.click('#lk-dialog-ok');
  await page.waitForSelector('#lk-dialog', { state: 'hidden' });
}

test('while the server cannot be reached the page says so, retries, and the handler runs once', async () => {
  let failures = 0;
  await page.route('**/m/event', (route) => {
    if (failures < 2) {
      failures += 1;
      return route.abort('connectionrefused');
    }
    return route.continue();
  });
  await page.click('#btnCount');
  await page.waitForSelector('#lk-retry:not([hidden])');
  assert.equal(await page.textContent('#lk-retry-error'), 'Connection Error');
  assert.equal(await page.textContent('#lk-retry-text'), 'Retrying...');
  await page.waitForSelector('#lk-dialog:not([hidden])', { timeout: 20000 });
  assert.equal(await page.isHidden('#lk-retry'), true);
  assert.equal(await page.textContent('#lk-dialog-text'), 'Clicked 1');
  assert.equal(await page.textContent('#lblCount'), 'Clicked 1');
  assert.equal(failures, 2);
});

test('an answer lost on its way back is replayed, not run again', async () => {
  let lost = false;
  await page.route('**/m/event', async (route) => {
    if (!lost) {
      lost = true;
      await route.fetch();  // the server handles it ...
      return route.abort('connectionreset');  // ... and the page never hears back
    }
    return route.continue();
  });
  await page.click('#btnCount');
  await page.waitForSelector('#lk-dialog:not([hidden])', { timeout: 20000 });
  assert.equal(await page.textContent('#lk-dialog-text'), 'Clicked 1');
  await closeDialog();
  await page.unroute('**/m/event');
  await page.click('#btnCount');
  await page.waitForSelector('#lk-dialog:not([hidden])');
  assert.equal(await page.textContent('#lk-dialog-text'), 'Clicked 2');
});

test('the wait mask covers the page during a request', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/m/event', async (route) => { await held; return route.continue(); });
  await page.click('#btnCount');
  await page.waitForSelector('#lk-mask:not([hidden])');
  assert.equal(await page.getAttribute('body', 'data-busy'), 'true');
  release();
  await page.waitForSelector('#lk-mask', { state: 'hidden' });
});

test('an exception in a handler is shown as text in the message box', async () => {
  await page.click('#btnFail');
  await page.waitForSelector('#lk-dialog:not([hidden])');
  assert.equal(await page.textContent('#lk-dialog-title'), 'Page Test');
  assert.equal(await page.textContent('#lk-dialog-text'), 'Broken <b>handler</b>');
  assert.equal(await page.locator('#lk-dialog-text b').count(), 0);
});

test('an ended session is reported with a way to start again', async () => {
  await page.route('**/m/event', (route) =>
    route.continue({ headers: { ...route.request().headers(), 'x-labelkite-session': 'ended' } }));
  await page.click('#btnCount');
  await page.waitForSelector('#lk-dialog-reload:not([hidden])');
  assert.match(await page.textContent('#lk-dialog-text'), /Reload the page to start again/);
  await page.unroute('**/m/event');
  await page.click('#lk-dialog-reload');
  await page.waitForSelector('#btnCount');
  await page.waitForSelector('body[data-busy="false"]');
  await page.click('#btnCount');
  await page.waitForSelector('#lk-dialog:not([hidden])');
  assert.equal(await page.textContent('#lk-dialog-text'), 'Clicked 1', 'a new session with its own module');
});

test('another form is shown, its title buttons answer, and its close button returns', async () => {
  await page.click('#btnOpen');
  await page.waitForSelector('#SecondForm:not([hidden])');
  assert.equal(await page.isHidden('#CounterForm'), true);
  assert.equal(await page.textContent('#SecondForm .lk-caption'), 'Second');
  await page.click('#SecondForm .lk-titlebutton:has-text("S")');
  await page.waitForSelector('#lk-dialog:not([hidden])');
  assert.equal(await page.textContent('#lk-dialog-text'), 'Title button 4');
  await closeDialog();
  await page.click('#SecondForm .lk-close');
  await page.waitForSelector('#CounterForm:not([hidden])');
  assert.equal(await page.isHidden('#SecondForm'), true);
});
