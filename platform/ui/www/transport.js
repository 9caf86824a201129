// Requests to the server: one at a time, each sent until the server answers; and the page held from
// the user's tap or click until what it started has been answered, so that one tap sends once.
//
// What the page sends and reads. The server's side: TClientEvent and HandleEvent in
// platform/ui/UniGUISession.h, and its route handlers, which read `seq` and the session header and
// write the settings and the error answers.
//   POST /m/session  {} with the page's start token in X-Labelkite-Start: 32 random hex digits made
//                    once per page load, the same on every try, so that a retry gets the session the
//                    first try started. Answer: the settings title, ajaxTimeout (ms), errorMessage,
//                    retryMessage, reportAjaxErrors and reportRefusals, then the first answer of the
//                    session (see forms.js), or {error, message} when the session could not start, or
//                    503 {error: "busy", message} when the server holds as many sessions as it may.
//                    The session's id comes in the header X-Labelkite-Session, never in a body or a URL.
//   POST /m/event    {form, control, event, params: [text], values: {control: text}, seq} with the
//                    session's id in X-Labelkite-Session. `values` holds the current value of every
//                    input of the form (forms.js); `seq` numbers the session's events from 1.
//   POST /m/upload   the same event (params empty) as multipart/form-data: the part "event" holding
//                    its JSON first, then one part "file" per file.
//   POST /m/end      no body, the session's id in X-Labelkite-Session, sent as the page goes for good
//                    (see app.js): the session ends now instead of at its time-out. Answer: 204.
//   Every answer is JSON: {error, message} (error "session": the session has ended, only a reload
//   helps), or what forms.js applies.
// The server takes these only from its own page: same origin, and the headers above.
// No answer in the time-out, a broken connection, 502, 503 (but the server's own "busy"), 504 or an
// answer that is not JSON: the same request goes again, with the same seq. The server answers a seq it has handled with the
// answer it gave, so a handler never runs twice.
import { state } from './state.js';
import { queueMessage, showRetry, showWaitMask } from './dialogs.js';

const SESSION_HEADER = 'X-Labelkite-Session';
const START_HEADER = 'X-Labelkite-Start';
const RETRY_DELAY_MS = 2000;
const UNREACHED = new Set([502, 503, 504]);  // a proxy in front of the server could not reach it
const SETTINGS = ['title', 'ajaxTimeout', 'errorMessage', 'retryMessage', 'reportAjaxErrors', 'reportRefusals'];

// setTimeout holds at most 2^31-1 ms.
const timeoutMs = () => Math.min(state.settings.ajaxTimeout, 2147483647);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Held: a request is in flight, or what the user's latest tap or click started has not been answered
// yet. Taps and clicks meanwhile are dropped.
export const isHeld = () => state.busy || state.holds > 0;

function setBusy(busy) {
  state.busy = busy;
  showWaitMask(isHeld());
  if (!busy && state.idle.length > 0) setTimeout(runIdle, 0);
}

// Holds the page from now until what `work()` returns has settled, and settles with it.
export async function holdWhile(work) {
  state.holds += 1;
  showWaitMask(true);
  try {
    return await work();
  } finally {
    state.holds -= 1;
    showWaitMask(isHeld());
  }
}

// A tap or click: runs `work` unless the page is held, and holds the page from this moment until what
// `work` returns has settled (its answer has come back). Dropped, not queued: a second tap queued
// would still take a second picture.
export function runUserAction(work) {
  if (isHeld()) return;
  holdWhile(work);
}

// Runs `action` once no request is in flight (now, if none is) and settles with what it returns.
export function whenIdle(action) {
  return new Promise((resolve, reject) => {
    state.idle.push(() => {
      try {
        resolve(action());
      } catch (error) {
        reject(error);
      }
    });
    if (!state.busy) setTimeout(runIdle, 0);
  });
}

function runIdle() {
  // An action that sends a request makes the page busy; the rest then wait for it to end.
  while (!state.busy && state.idle.length > 0) state.idle.shift()();
}

// The server's own answer that it holds as many sessions as it may: the user is told, the page does
// not ask again by itself.
function isBusyAnswer(reply) {
  if (reply.status !== 503) return false;
  try {
    return JSON.parse(reply.text).error === 'busy';
  } catch {
    return false;
  }
}

// Sends with `sendOnce` until the server answers and returns { answer, session }. `sendOnce()`
// makes one try and resolves with { status, text, session } or rejects with an Error;
// `failureDetail(error)` is the text the retry box adds for it.
async function untilAnswered(sendOnce, failureDetail = () => '') {
  for (let attempt = 0; ; attempt++) {
    try {
      const reply = await sendOnce();
      if (UNREACHED.has(reply.status) && !isBusyAnswer(reply)) throw new Error('HTTP ' + reply.status);
      const answer = JSON.parse(reply.text);
      showRetry(false);
      return { answer, session: reply.session };
    } catch (error) {
      if (state.settings.reportAjaxErrors && attempt === 0) queueMessage(String(error.message || error));
      showRetry(true, failureDetail(error));
      await delay(RETRY_DELAY_MS);
    }
  }
}

// One try of a JSON request, with `extraHeaders` besides the session's.
function jsonRequest(path, body, extraHeaders = {}) {
  const text = JSON.stringify(body);
  return async () => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs());
    try {
      const headers = { 'Content-Type': 'application/json', ...extraHeaders };
      if (state.session) headers[SESSION_HEADER] = state.session;
      const response = await fetch(path, {
        method: 'POST', headers, body: text, signal: abort.signal, cache: 'no-store', credentials: 'same-origin',
      });
      return { status: response.status, text: await response.text(), session: response.headers.get(SESSION_HEADER) };
    } finally {
      clearTimeout(timer);
    }
  };
}

// One try of an event with files, reporting to `progress(fraction, sent)`; rejects with .timedOut
// set when the time-out passed. XMLHttpRequest, because fetch tells nothing of an upload's progress.
function multipartRequest(path, event, files, progress) {
  const data = new FormData();
  data.append('event', JSON.stringify(event));
  for (const file of files) data.append('file', file, file.name || 'file');
  return () => new Promise((resolve, reject) => {
    progress(0, false);
    const request = new XMLHttpRequest();
    request.open('POST', path);
    request.timeout = timeoutMs();
    if (state.session) request.setRequestHeader(SESSION_HEADER, state.session);
    request.upload.addEventListener('progress', (e) => { if (e.lengthComputable) progress(e.loaded / e.total, false); });
    request.upload.addEventListener('load', () => progress(1, true));
    request.addEventListener('load', () => resolve({
      status: request.status, text: request.responseText, session: request.getResponseHeader(SESSION_HEADER),
    }));
    request.addEventListener('error', () => reject(new Error('The upload failed')));
    request.addEventListener('abort', () => reject(new Error('The upload was aborted')));
    request.addEventListener('timeout', () => reject(Object.assign(new Error('The upload timed out'), { timedOut: true })));
    request.send(data);
  });
}

// An error answer is told here; any other goes to `apply`.
function take(answer, apply) {
  if (!answer.error) {
    apply(answer);
    return;
  }
  const ended = answer.error === 'session';
  queueMessage(answer.message || answer.error, ended);
  if (ended) state.session = null;
}

// 128 random bits in hex.
function newStartToken() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

// Starts the session and gives its first answer to `apply`.
export async function startSession(apply) {
  setBusy(true);
  try {
    const start = jsonRequest('/m/session', {}, { [START_HEADER]: newStartToken() });
    const { answer, session } = await untilAnswered(start);
    for (const key of SETTINGS) if (answer[key] !== undefined) state.settings[key] = answer[key];
    document.title = state.settings.title;
    if (answer.error) {
      // The session could not start (e.g. its database is unreachable, or the server is busy): say
      // why, offer a new try.
      queueMessage(answer.message || answer.error, true);
      return;
    }
    state.session = session;
    apply(answer);
  } finally {
    setBusy(false);
  }
}

// Sends `event` ({form, control, event, params, values}) and gives its answer to `apply`; does
// nothing while another request is in flight or without a session.
export async function sendEvent(event, apply) {
  if (state.busy || !state.session) return;
  setBusy(true);
  try {
    const { answer } = await untilAnswered(jsonRequest('/m/event', { ...event, seq: ++state.seq }));
    take(answer, apply);
  } finally {
    setBusy(false);
  }
}

const SILENT_UPLOAD = { progress() {}, failureDetail: () => '', end() {} };

// As sendEvent, with `files`; `feedback` ({ progress, failureDetail, end }, see uploadFeedback in
// dialogs.js) shows the upload, or is null for an upload that shows nothing of its own.
export async function sendFiles(event, files, feedback, apply) {
  if (state.busy || !state.session) return;
  setBusy(true);
  const { progress, failureDetail, end } = feedback || SILENT_UPLOAD;
  try {
    const request = multipartRequest('/m/upload', { ...event, seq: ++state.seq }, files, progress);
    const { answer } = await untilAnswered(request, failureDetail);
    take(answer, apply);
  } finally {
    end();
    setBusy(false);
  }
}

// The page is going for good: its session ends now, not at the time-out. A keep-alive request
// outlives the page; nothing waits for its answer.
export function endSession() {
  if (!state.session) return;
  fetch('/m/end', {
    method: 'POST', keepalive: true, headers: { [SESSION_HEADER]: state.session }, cache: 'no-store',
    credentials: 'same-origin',
  }).catch(() => {});
  state.session = null;
}
