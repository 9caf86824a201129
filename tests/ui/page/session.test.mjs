// The page's session in headless Chromium against the runtime's page server: it ends as the page is
// reloaded or left, a start whose answer was lost gets the same session on its retry, a busy server is
// told once with a way to try again, and all of it over HTTP and HTTPS.
// Needs LABELKITE_UI_PAGE_SERVER (the page server program) and LABELKITE_PLAYWRIGHT (playwright-core's
// index.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, startPageServer } from './pageServer.mjs';

const BUSY = 'The server is busy. Please try again in a few minutes.';

let server;
let browser;

before(async () => {
  server = await startPageServer();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Resolves once `done()` holds; fails after a generous deadline.
async function until(done, what) {
  const deadline = Date.now() + 20000;
  while (!done()) {
    if (Date.now() > deadline) assert.fail(`still waiting: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));  // polling a condition, not timing
  }
}

// A phone page in a context of its own (which takes the test certificate), not yet opened.
async function newPage() {
  const context = await browser.newContext({ viewport: { width: 320, height: 568 }, ignoreHTTPSErrors: true });
  return context.newPage();
}

// Opens `url` in `page` and returns the cache folder of the session it starts.
async function openCounting(target, page, url) {
  const before = new Set(target.cacheFolders());
  await page.goto(url);
  await page.waitForSelector('#btnCount');
  await page.waitForSelector('body[data-busy="false"]');
  const started = target.cacheFolders().filter((name) => !before.has(name));
  assert.equal(started.length, 1, 'one page load, one session');
  return started[0];
}

async function click(page, expected) {
  await page.click('#btnCount');
  await page.waitForSelector('#lk-dialog:not([hidden])');
  assert.equal(await page.textContent('#lk-dialog-text'), expected);
  await page.click('#lk-dialog-ok');
}

for (const scheme of ['http', 'https']) {
  test(`over ${scheme}, a page that is reloaded or left ends its session with its cache folder`, async () => {
    const page = await newPage();
    const url = `${server[scheme]}/`;
    const first = await openCounting(server, page, url);
    await click(page, 'Clicked 1');  // the page's own events pass the server's same-origin check

    const second = await openCounting(server, page, url);  // the reload starts anew ...
    await until(() => !server.cacheFolders().includes(first), 'the reloaded page\'s session to end');
    await click(page, 'Clicked 1');  // ... with a module of its own

    await page.goto('about:blank');
    await until(() => !server.cacheFolders().includes(second), 'the left page\'s session to end');
    await page.context().close();
  });
}

test('a start whose answer was lost is tried again with the same token and gets the same session', async () => {
  const page = await newPage();
  const tokens = [];
  let lost = false;
  await page.route('**/m/session', async (route) => {
    tokens.push(route.request().headers()['x-labelkite-start']);
    if (!lost) {
      lost = true;
      await route.fetch();  // the server starts the session ...
      return route.abort('connectionreset');  // ... and the page never hears of it
    }
    return route.continue();
  });
  await openCounting(server, page, `${server.http}/`);
  assert.equal(tokens.length, 2);
  assert.match(tokens[0], /^[0-9a-f]{32}$/);
  assert.equal(tokens[1], tokens[0]);
  await click(page, 'Clicked 1');
  await page.context().close();
});

test('a busy server is told once, with a way to try again that works once a session has ended', async () => {
  const small = await startPageServer(['--max-sessions', '1']);
  try {
    const first = await newPage();
    const firstFolder = await openCounting(small, first, `${small.http}/`);

    const second = await newPage();
    let starts = 0;
    second.on('request', (request) => { if (request.url().endsWith('/m/session')) starts += 1; });
    await second.goto(`${small.http}/`);
    await second.waitForSelector('#lk-dialog-reload:not([hidden])');
    assert.equal(await second.textContent('#lk-dialog-text'), BUSY);
    // Not asking again: no retry box, nothing in flight.
    await second.waitForSelector('body[data-busy="false"]');
    assert.equal(await second.isHidden('#lk-retry'), true);
    assert.equal(await second.locator('.lk-form').count(), 0, 'the message is the page\'s only content');
    assert.equal(starts, 1);

    await first.goto('about:blank');
    await until(() => !small.cacheFolders().includes(firstFolder), 'the first page\'s session to end');
    await second.click('#lk-dialog-reload');
    await second.waitForSelector('#btnCount');
    await click(second, 'Clicked 1');
  } finally {
    await small.stop();
  }
});
