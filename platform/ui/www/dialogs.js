// What the page shows over the forms: the message box, the wait mask, the retry box and the upload's
// progress (their elements are in index.html). Every text goes in as text, never as markup.
import { state } from './state.js';

const $ = (id) => document.getElementById(id);

function showNextMessage() {
  const dialog = $('lk-dialog');
  if (!dialog.hidden || state.dialogs.length === 0) return;
  const next = state.dialogs.shift();
  $('lk-dialog-title').textContent = state.settings.title;
  $('lk-dialog-text').textContent = next.text;
  $('lk-dialog-ok').hidden = next.reload;
  $('lk-dialog-reload').hidden = !next.reload;
  dialog.hidden = false;
  (next.reload ? $('lk-dialog-reload') : $('lk-dialog-ok')).focus();
}

// Shows `text` in the message box once the texts before it have been closed; with `reload` its one
// button reloads the page instead of closing the box.
export function queueMessage(text, reload = false) {
  state.dialogs.push({ text: String(text), reload });
  showNextMessage();
}

export function initDialogs() {
  $('lk-dialog-ok').addEventListener('click', () => { $('lk-dialog').hidden = true; showNextMessage(); });
  $('lk-dialog-reload').addEventListener('click', () => window.location.reload());
}

export function showWaitMask(busy) {
  $('lk-mask').hidden = !busy;
  document.body.dataset.busy = String(busy);
}

// `detail`: the upload's own text for what went wrong, shown between the two.
export function showRetry(visible, detail = '') {
  $('lk-retry-error').textContent = state.settings.errorMessage;
  $('lk-retry-detail').textContent = detail;
  $('lk-retry-detail').hidden = !detail;
  $('lk-retry-text').textContent = state.settings.retryMessage;
  $('lk-retry').hidden = !visible;
}

// How an upload control's upload shows itself, in the control's `texts`: its progress while the files
// go out, and what the retry box adds when they do not arrive.
export function uploadFeedback(texts) {
  return {
    progress(fraction, sent) {
      $('lk-upload-title').textContent = texts.uploading || '';
      $('lk-upload-text').textContent = (sent ? texts.processing : texts.pleaseWait) || '';
      $('lk-upload-progress').value = Math.round(fraction * 100);
      $('lk-upload').hidden = false;
    },
    failureDetail: (error) => (error.timedOut ? texts.uploadTimeout : texts.uploadError),
    end() { $('lk-upload').hidden = true; },
  };
}
