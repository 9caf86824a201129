// The whole road in headless Chromium against the real server process: log in, have a job number
// confirmed, then record one drive from an uploaded photo and one from the (fake) camera; a double tap
// on the live view records one drive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, logIn, startRoad } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// A label photo that the test server's vision stand-in knows: Seagate, 2TB, ZA1B2C3D.
const samplePhoto = path.join(here, '..', '..', 'tools', 'vision-standin', 'samples', 'seagate-2tb-label.png');

let road;

before(async () => {
  road = await startRoad();
});

after(async () => {
  await road?.stop();
});

// Waits for the message box to say `text`, closes it and returns its text.
async function acknowledge(page, text) {
  const dialog = page.locator('#lk-dialog');
  await dialog.getByText(text).waitFor();
  const said = await page.locator('#lk-dialog-text').textContent();
  await page.locator('#lk-dialog-ok').click();
  await dialog.waitFor({ state: 'hidden' });
  return said;
}

function filedPhotos() {
  return readdirSync(road.imageFolder, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => e.name).sort();
}

function currentForm(page) {
  return page.locator('section.lk-form:not([hidden])');
}

// Waits for the camera page's live view to show frames.
function liveView(page) {
  return page.waitForFunction(() => {
    const video = document.querySelector('#UnimFSCamera1 video');
    return video !== null && video.readyState >= 2 && video.videoWidth > 0;
  });
}

// A PNG's size from its header, "WxH".
function pngSize(png) {
  return `${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`;
}

// The live view's drawn box and how the frame fills it.
function viewOf(page) {
  return page.$eval('#UnimFSCamera1 video', (video) => {
    const box = video.getBoundingClientRect();
    return { size: `${box.width}x${box.height}`, fit: getComputedStyle(video).objectFit };
  });
}

// Logs in, has job 517 confirmed and opens the camera page with its live view running.
async function openCamera(page) {
  const respId = await logIn(page, road.baseUrl);
  await page.locator('#UnimJobNo').fill('517');
  await page.locator('#btnValidate').click();
  await page.locator('#lblJobNo2').getByText('Job No: 517').waitFor();
  await page.locator('#btnCamera').click();
  await currentForm(page).locator('.lk-caption').getByText('Camera').waitFor();
  await liveView(page);
  return respId;
}

test('a job is confirmed, then a drive is recorded from an upload and one from the camera', async () => {
  const page = await road.newPhonePage();
  try {
    const respId = await logIn(page, road.baseUrl);

    // "Job No": an unknown number is refused, a known one brings the user to "Capture".
    const jobNo = page.locator('#UnimJobNo');
    await jobNo.fill('999999');
    await page.locator('#btnValidate').click();
    await acknowledge(page, 'Invalid Job Number');
    assert.equal(await page.locator('#tsJob-tab').getAttribute('aria-selected'), 'true');
    await jobNo.fill('517');
    await page.locator('#btnValidate').click();
    await page.locator('#lblJobNo2').getByText('Job No: 517').waitFor();
    assert.equal(await page.locator('#tsGallery-tab').getAttribute('aria-selected'), 'true');

    // "Upload...": the sample photo is read, recorded and filed under the new record's id.
    await page.locator('#btnUpload').click();
    await currentForm(page).locator('.lk-caption').getByText('File Upload').waitFor();
    await page.locator('#UnimFileUploadButton1 input[type=file]').setInputFiles(samplePhoto);
    const recorded = await acknowledge(page, 'Job Recorded: ');
    assert.equal(recorded, `Job Recorded: 517 RespID: ${respId} HDD: Seagate Size: 2TB ZA1B2C3D`);
    const afterUpload = filedPhotos();
    assert.equal(afterUpload.length, 1);
    assert.match(afterUpload[0], /^\d+\.png$/);
    assert.deepEqual(readFileSync(path.join(road.imageFolder, afterUpload[0])), readFileSync(samplePhoto));
    const stored = readdirSync(path.join(road.imageFolder, 'tmp'));
    assert.equal(stored.length, 1);
    assert.match(stored[0], new RegExp(`^${respId}_517_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.png$`));
    await page.screenshot({ path: path.join(artifacts, 'upload.png') });

    // Back to "Capture", then "Camera": a picture of the fake camera holds no label the stand-in
    // knows, so the drive is recorded with UNKNOWN values.
    await currentForm(page).locator('.lk-close').click();
    await page.locator('#btnCamera').click();
    const camera = currentForm(page);
    await camera.locator('.lk-caption').getByText('Camera').waitFor();
    await liveView(page);
    await page.screenshot({ path: path.join(artifacts, 'camera.png') });
    // The view is the picture: the whole frame in the control's 320 x 480 box, drawn at 318 x 478.
    assert.deepEqual(await viewOf(page), { size: '320x480', fit: 'fill' });
    await camera.locator('.lk-titlebutton[data-button-id="4"]').click();
    const fromCamera = await acknowledge(page, 'Job Recorded: ');
    assert.equal(fromCamera, `Job Recorded: 517 RespID: ${respId} HDD: UNKNOWN Size: UNKNOWN UNKNOWN`);
    const afterCamera = filedPhotos();
    assert.equal(afterCamera.length, 2);
    const newest = afterCamera.find((name) => !afterUpload.includes(name));
    assert.match(newest, /^\d+\.png$/);
    const picture = readFileSync(path.join(road.imageFolder, newest));
    assert.deepEqual([...picture.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.equal(pngSize(picture), '318x478');
  } finally {
    await page.context().close();
  }
});

test('a double tap on the live view records one drive', async () => {
  const page = await road.newPhonePage();
  try {
    const respId = await openCamera(page);
    const before = filedPhotos();
    const recorded = `Job Recorded: 517 RespID: ${respId} HDD: UNKNOWN Size: UNKNOWN UNKNOWN`;
    await page.locator('#UnimFSCamera1').evaluate((view) => { view.click(); view.click(); });
    assert.equal(await acknowledge(page, 'Job Recorded: '), recorded);
    // Once answered, "S" records again; two drives in all, not three, shows that the second tap
    // recorded nothing.
    await currentForm(page).locator('.lk-titlebutton[data-button-id="4"]').click();
    assert.equal(await acknowledge(page, 'Job Recorded: '), recorded);
    assert.equal(filedPhotos().length, before.length + 2);
  } finally {
    await page.context().close();
  }
});
