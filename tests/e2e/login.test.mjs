// Logs in through the phone pages of the real server process, in headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifacts, demoLogin, startRoad } from './harness.mjs';

let road;
let baseUrl;

before(async () => {
  road = await startRoad();
  baseUrl = road.baseUrl;
});

after(async () => {
  await road?.stop();
});

async function newPhonePage() {
  return road.newPhonePage();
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
