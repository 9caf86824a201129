// The phone page's request handling in headless Chromium against the runtime's page server:
// retries while the server cannot be reached, replayed answers, ended sessions, form stack, texts put
// in as text, one send per tap or click, the camera (Chromium's fake camera: its view against its
// pictures, its title bar at 320 px) and the upload button.
// Needs LABELKITE_UI_PAGE_SERVER (the page server program) and LABELKITE_PLAYWRIGHT (playwright-core's
// index.mjs).
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, startPageServer } from './pageServer.mjs';

let server;
let baseUrl;
let browser;
let page;

before(async () => {
  server = await startPageServer();
  baseUrl = server.http;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// A phone-sized page on a new session; `initScript` runs before the page's own script.
async function openPage(initScript) {
  page = await browser.newPage({ viewport: { width: 320, height: 568 } });
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${baseUrl}/`);
  await page.waitForSelector('#btnCount');
  await page.waitForSelector('body[data-busy="false"]');
}

beforeEach(async () => {
  await openPage();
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

// The text of the element `selector` and how many elements are inside it.
function contentOf(selector) {
  return page.$eval(selector, (node) => ({ text: node.textContent, elements: node.querySelectorAll('*').length }));
}

async function dialogContent() {
  await page.waitForSelector('#lk-dialog:not([hidden])');
  return contentOf('#lk-dialog-text');
}

test('texts from the server go in as text wherever they stand; only a label caption is HTML', async () => {
  const markup = '<b>x</b><img src=x onerror=alert(1)>';
  const markupAgain = '<i>y</i><img src=y onerror=alert(2)>';
  const captions = {
    'form caption': '#MarkupForm .lk-caption',
    'title button': '#MarkupForm .lk-titlebutton',
    'tab': '#tsMarkup-tab',
    'button': '#btnMarkup',
  };
  async function assertShownAsText(text, how) {
    for (const [place, selector] of Object.entries(captions)) {
      assert.deepEqual(await contentOf(selector), { text, elements: 0 }, `${place} ${how}`);
    }
    assert.equal(await page.inputValue('#edMarkup'), text, `edit text ${how}`);
  }

  await page.click('#btnMarkupForm');
  await page.waitForSelector('#MarkupForm:not([hidden])');
  await assertShownAsText(markup, 'as described');
  assert.equal(await page.textContent('#lblHtml b'), 'bold', 'a label caption is HTML');

  await page.click('#btnMarkup');
  assert.deepEqual(await dialogContent(), { text: markup, elements: 0 }, 'message');
  await closeDialog();
  await assertShownAsText(markupAgain, 'as updated');
  assert.equal(await page.textContent('#lblHtml i'), 'italic', 'an updated label caption is HTML');

  await page.click('#btnMarkupAlert');
  assert.deepEqual(await dialogContent(), { text: markup, elements: 0 }, 'alert');
  await closeDialog();

  // The server refuses an event for a control it does not know, and names that control.
  await page.route('**/m/event', (route) => route.continue({
    postData: JSON.stringify({ ...JSON.parse(route.request().postData()), control: markup }),
  }), { times: 1 });
  await page.click('#btnMarkup');
  const refusal = await dialogContent();
  assert.ok(refusal.text.includes(markup), refusal.text);
  assert.equal(refusal.elements, 0, 'refusal');
  await closeDialog();
  assert.equal(await page.locator('img').count(), 0, 'no text became an element');
});

async function dialogText() {
  await page.waitForSelector('#lk-dialog:not([hidden])', { timeout: 20000 });
  return page.textContent('#lk-dialog-text');
}

// Records every camera the page asks for and every stream it gets.
function recordCameras() {
  const original = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  window.lkFacing = [];
  window.lkStreams = [];
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    window.lkFacing.push(constraints.video.facingMode);
    const stream = await original(constraints);
    window.lkStreams.push(stream);
    return stream;
  };
}

async function openCamera() {
  await page.click('#btnCamera');
  await page.waitForSelector('#CameraForm:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#UnimFSCamera1 video').readyState >= 2);
}

test('the camera starts the back camera, switches on F and B, and delivers (W-2)x(H-2) PNGs', async () => {
  await page.close();
  await openPage(recordCameras);
  await openCamera();
  assert.deepEqual(await page.evaluate(() => window.lkFacing), ['environment']);

  await page.click('#CameraForm .lk-titlebutton:has-text("S")');
  assert.equal(await dialogText(), 'Picture 1: 120x90 named well');
  await closeDialog();
  await page.click('#UnimFSCamera1');
  assert.equal(await dialogText(), 'Picture 2: 120x90 named well', 'a tap takes a picture too');
  await closeDialog();

  await page.click('#CameraForm .lk-titlebutton:has-text("F")');
  await page.waitForFunction(() => window.lkFacing.length === 2);
  await page.click('#CameraForm .lk-titlebutton:has-text("B")');
  await page.waitForFunction(() => window.lkFacing.length === 3);
  assert.deepEqual(await page.evaluate(() => window.lkFacing), ['environment', 'user', 'environment']);

  await page.click('#CameraForm .lk-close');
  await page.waitForSelector('#CounterForm:not([hidden])');
  assert.equal(await page.evaluate(() => document.querySelector('#UnimFSCamera1 video').srcObject), null);
  const live = await page.evaluate(() =>
    window.lkStreams.flatMap((s) => s.getTracks()).filter((t) => t.readyState !== 'ended').length);
  assert.equal(live, 0, 'the camera stops when its form is no longer shown');
});

test('the view shows the whole frame in the control\'s box, stretched as the picture is drawn', async () => {
  await openCamera();
  const view = await page.$eval('#UnimFSCamera1', (node) => {
    const video = node.querySelector('video');
    const box = video.getBoundingClientRect();
    const area = node.getBoundingClientRect();
    return {
      size: `${box.width}x${box.height}`,
      fit: getComputedStyle(video).objectFit,
      inArea: box.left >= area.left && box.top >= area.top && box.right <= area.right && box.bottom <= area.bottom,
    };
  });
  // The test form's camera is 122 x 92; its pictures are drawn at 120 x 90.
  assert.deepEqual(view, { size: '122x92', fit: 'fill', inArea: true });
  await page.click('#CameraForm .lk-titlebutton:has-text("S")');
  assert.equal(await dialogText(), 'Picture 1: 120x90 named well');
});

test('at 320 px the camera form\'s caption shows whole beside its close and title buttons', async () => {
  await page.click('#btnCamera');
  await page.waitForSelector('#CameraForm:not([hidden])');
  const bar = await page.$eval('#CameraForm .lk-titlebar', (titleBar) => {
    const caption = titleBar.querySelector('.lk-caption');
    const onScreen = (node) => {
      const box = node.getBoundingClientRect();
      return box.width > 0 && box.left >= 0 && box.right <= window.innerWidth;
    };
    return {
      width: window.innerWidth,
      caption: caption.textContent,
      whole: caption.scrollWidth <= caption.clientWidth,
      buttons: [...titleBar.querySelectorAll('button')].map((b) => `${b.getAttribute('aria-label')} ${onScreen(b)}`),
    };
  });
  assert.deepEqual(bar, {
    width: 320, caption: 'Camera', whole: true, buttons: ['Close true', 'back true', 'F true', 'B true', 'S true'],
  });
});

// Lets a test act while a picture is being made: window.lkWhilePictureIsMade, when set, runs (once)
// before the picture is encoded, which waits for what it returns. lkTap and lkShoot tap the live view
// and "S" as a finger would, with nothing in between.
function hookPictures() {
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function toBlobAfterHook(...args) {
    const during = window.lkWhilePictureIsMade || (() => {});
    window.lkWhilePictureIsMade = null;
    Promise.resolve(during()).then(() => toBlob.apply(this, args));
  };
  window.lkTap = () => document.querySelector('#UnimFSCamera1').click();
  window.lkShoot = () => document.querySelector('#CameraForm .lk-titlebutton[data-button-id="4"]').click();
}

const secondTaps = [
  ['two taps on the live view at once', () => { lkTap(); lkTap(); }],
  ['"S" twice at once', () => { lkShoot(); lkShoot(); }],
  ['"S" and a tap 20 ms later', () => {
    lkShoot();
    const tapped = new Promise((resolve) => setTimeout(() => { lkTap(); resolve(); }, 20));
    window.lkWhilePictureIsMade = () => tapped;  // the picture is not sent before the tap
  }],
  ['"S" and a tap while its picture is being made', () => {
    window.lkWhilePictureIsMade = () => lkTap();
    lkShoot();
  }],
  ['a tap and "S" while its picture is being made', () => {
    window.lkWhilePictureIsMade = () => lkShoot();
    lkTap();
  }],
];

for (const [gesture, act] of secondTaps) {
  test(`one picture per tap: ${gesture} takes one picture`, async () => {
    await page.close();
    await openPage(hookPictures);
    await openCamera();
    await page.evaluate(act);
    assert.equal(await dialogText(), 'Picture 1: 120x90 named well');
    await closeDialog();
    // Once answered, the page takes pictures again; the server numbers this one 2 only if the
    // second tap sent nothing.
    await page.click('#CameraForm .lk-titlebutton:has-text("S")');
    assert.equal(await dialogText(), 'Picture 2: 120x90 named well');
    await closeDialog();
  });
}

const secondClicks = [
  ['the same button twice', () => { const b = document.querySelector('#btnCount'); b.click(); b.click(); }],
  ['another button meanwhile', () => {
    document.querySelector('#btnCount').click();
    document.querySelector('#btnOpen').click();
  }],
];

for (const [gesture, act] of secondClicks) {
  test(`a click before the first one's answer posts nothing: ${gesture}`, async () => {
    await page.evaluate(act);
    assert.equal(await dialogText(), 'Clicked 1');
    await closeDialog();
    await page.click('#btnCount');
    assert.equal(await dialogText(), 'Clicked 2');
    await closeDialog();
    assert.equal(await page.locator('#SecondForm').count(), 0, 'no other form was asked for');
  });
}

test('a camera the browser refuses is reported with the error name and message', async () => {
  await page.close();
  await openPage(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  });
  await page.click('#btnCamera');
  assert.equal(await dialogText(), 'NotAllowedError Permission denied');
});

const uploadInput = '#UnimFileUploadButton1 input[type="file"]';
const bytes = (...values) => Buffer.from(values);

async function openUpload() {
  await page.click('#btnUpload');
  await page.waitForSelector('#UploadForm:not([hidden])');
}

test('the upload button offers images and the camera and delivers the exact bytes of each file in order', async () => {
  await openUpload();
  assert.equal(await page.textContent('#UnimFileUploadButton1 button'), 'Choose a photo');
  assert.equal(await page.getAttribute(uploadInput, 'accept'), 'image/*');
  assert.equal(await page.getAttribute(uploadInput, 'capture'), 'camera');
  assert.equal(await page.$eval(uploadInput, (input) => input.multiple), true);
  const box = await page.locator('#UnimFileUploadButton1').boundingBox();
  assert.ok(box.width <= 320 && box.height >= 290, 'covers its area on a 320 px screen');

  await page.setInputFiles(uploadInput, [
    { name: 'one.jpg', mimeType: 'image/jpeg', buffer: bytes(0xff, 0xd8, 0x00, 0x0d, 0x0a, 0x2d, 0x2d, 0x41) },
    { name: 'two.png', mimeType: 'image/png', buffer: bytes(0x89, 0x50, 0x4e, 0x47) },
  ]);
  assert.equal(await dialogText(), 'Received 8 bytes: ffd8000d0a2d2d41');
  await page.click('#lk-dialog-ok');  // the next message takes the box at once
  assert.equal(await dialogText(), 'Received 4 bytes: 89504e47');
  await closeDialog();
});

test('too many files, or none, are refused on the page with the texts of the control', async () => {
  await openUpload();
  let uploads = 0;
  await page.route('**/m/upload', (route) => { uploads += 1; return route.continue(); });
  const file = (name) => ({ name, mimeType: 'image/png', buffer: bytes(1, 2, 3) });
  await page.setInputFiles(uploadInput, [file('a.png'), file('b.png'), file('c.png')]);
  assert.equal(await dialogText(), 'You can upload maximum 2 files.');
  await closeDialog();
  await page.setInputFiles(uploadInput, []);
  assert.equal(await dialogText(), 'Please select a file');
  assert.equal(uploads, 0);
});

test('a failed upload shows the upload error, retries with the files, and runs the handler once', async () => {
  await openUpload();
  let failures = 0;
  await page.route('**/m/upload', (route) => {
    if (failures === 0) {
      failures += 1;
      return route.abort('connectionreset');
    }
    return route.continue();
  });
  await page.setInputFiles(uploadInput, [{ name: 'x.png', mimeType: 'image/png', buffer: bytes(7, 0, 7) }]);
  await page.waitForSelector('#lk-retry:not([hidden])');
  assert.equal(await page.textContent('#lk-retry-detail'), 'Upload Error');
  assert.equal(await page.textContent('#lk-retry-error'), 'Connection Error');
  assert.equal(await dialogText(), 'Received 3 bytes: 070007');
  assert.equal(await page.isHidden('#lk-retry'), true);
  await closeDialog();
  assert.equal(await page.isHidden('#lk-dialog'), true, 'one run of the handler, one message');
});

// A proxy in front of the server that cannot reach it answers 502, 503 or 504 itself.
for (const [kind, status] of [['event', 502], ['upload', 503], ['event', 504]]) {
  test(`an ${kind} answered ${status} by a proxy is sent again with the same sequence number`, async () => {
    if (kind === 'upload') await openUpload();
    const seqs = [];
    await page.route(`**/m/${kind}`, (route) => {
      seqs.push(Number(/"seq":(\d+)/.exec(route.request().postData())[1]));
      // JSON, so that only its status tells it from the server's answer.
      if (seqs.length === 1) return route.fulfill({ status, json: { messages: ['From the proxy'] } });
      return route.continue();
    });
    if (kind === 'upload') {
      await page.setInputFiles(uploadInput, [{ name: 'x.png', mimeType: 'image/png', buffer: bytes(5) }]);
    } else {
      await page.click('#btnCount');
    }
    await page.waitForSelector('#lk-retry:not([hidden])');
    assert.equal(await page.textContent('#lk-retry-error'), 'Connection Error');
    assert.equal(await page.textContent('#lk-retry-text'), 'Retrying...');
    assert.equal(await page.textContent('#lk-retry-detail'), kind === 'upload' ? 'Upload Error' : '');
    assert.equal(await dialogText(), kind === 'upload' ? 'Received 1 bytes: 05' : 'Clicked 1');
    assert.equal(await page.isHidden('#lk-retry'), true);
    assert.equal(seqs.length, 2);
    assert.equal(seqs[1], seqs[0]);
  });
}

test('a photo chosen while a request is in flight is sent once that request has ended', async () => {
  await openUpload();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let first = true;
  await page.route('**/m/upload', async (route) => {
    if (first) {
      first = false;
      await held;
    }
    return route.continue();
  });
  await page.setInputFiles(uploadInput, [{ name: 'a.png', mimeType: 'image/png', buffer: bytes(1) }]);
  await page.waitForSelector('body[data-busy="true"]');
  await page.setInputFiles(uploadInput, [{ name: 'b.png', mimeType: 'image/png', buffer: bytes(2) }]);
  release();
  assert.equal(await dialogText(), 'Received 1 bytes: 01');
  await page.click('#lk-dialog-ok');
  assert.equal(await dialogText(), 'Received 1 bytes: 02', 'the second photo is not lost');
  await closeDialog();
});

test('with request errors reported, a failed upload says so once, as a failed event does', async () => {
  await page.close();
  page = await browser.newPage({ viewport: { width: 320, height: 568 } });
  await page.route('**/m/session', async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, json: { ...(await response.json()), reportAjaxErrors: true } });
  });
  await page.goto(`${baseUrl}/`);
  await page.waitForSelector('#btnCount');
  await page.waitForSelector('body[data-busy="false"]');
  await openUpload();
  let failures = 0;
  await page.route('**/m/upload', (route) => {
    if (failures < 2) {
      failures += 1;
      return route.abort('connectionreset');
    }
    return route.continue();
  });
  await page.setInputFiles(uploadInput, [{ name: 'x.png', mimeType: 'image/png', buffer: bytes(9) }]);
  assert.equal(await dialogText(), 'The upload failed');
  await page.click('#lk-dialog-ok');
  assert.equal(await dialogText(), 'Received 1 bytes: 09', 'the error is told once, not per retry');
  await closeDialog();
  assert.equal(failures, 2);
});
