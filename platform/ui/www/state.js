// What changes while the page runs, in one place. Each field names the module that changes it; the
// others only read it.
export const state = {
  // transport.js: the session's id (null before it starts and once it has ended), the last sequence
  // number sent, whether a request is in flight, the actions waiting for it to end, and how many
  // pieces of what the user started (a tap's or click's request, the picture it asked for, chosen
  // files) have not been answered yet.
  session: null,
  seq: 0,
  busy: false,
  idle: [],
  holds: 0,
  // transport.js, from the session's start; these defaults hold until then.
  settings: { title: document.title, ajaxTimeout: 30000, errorMessage: 'Connection Error', retryMessage: 'Retrying...' },
  // forms.js: form name -> { node, controls: Map(control name -> control) }, and the form on top.
  forms: new Map(),
  current: null,
  // dialogs.js: texts waiting for the message box.
  dialogs: [],
};
