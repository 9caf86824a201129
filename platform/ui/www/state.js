// What changes while the page runs, in one place. Each field names the module that changes it; the
// others only read it.
export const state = {
  // transport.js: the session's id (null before it starts and once it has ended), the last sequence
  // number sent, whether a request is in flight, and the actions waiting for it to end.
  session: null,
  seq: 0,
  busy: false,
  idle: [],
  // transport.js, from the session's start; these defaults hold until then.
  settings: { title: document.title, ajaxTimeout: 30000, errorMessage: 'Connection Error', retryMessage: 'Retrying...' },
  // forms.js: form name -> { node, controls: Map(control name -> control) }, and the form on top.
  forms: new Map(),
  current: null,
  // dialogs.js: texts waiting for the message box.
  dialogs: [],
};
