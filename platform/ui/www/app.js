// The phone page: starts a session, renders the forms the server describes, posts every event with
// the form's current input values and applies the server's answer. The server holds all state and
// decides; the page only draws and reports.
//
// Modules, by role: transport.js (requests, retries, the request and answer envelope), forms.js
// (forms and answers), controls.js and media.js (the kinds of control), dialogs.js (message box and
// overlays), state.js (what changes while the page runs). This one starts the page; as a module it
// runs once the document has been parsed.
import { initDialogs } from './dialogs.js';
import { applyAnswer } from './forms.js';
import { endSession, startSession } from './transport.js';

initDialogs();
startSession(applyAnswer);
// Closed, reloaded or left, the page ends its session. One kept in the back-forward cache may come
// back, so it keeps its session (which ends at the time-out if it never does).
window.addEventListener('pagehide', (event) => {
  if (!event.persisted) endSession();
});
