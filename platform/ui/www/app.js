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
import { startSession } from './transport.js';

initDialogs();
startSession(applyAnswer);
