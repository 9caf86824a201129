// The forms: renders those the server describes, shows the one on top, collects the values that its
// events carry, sends its controls' events and applies the answers.
//
// What the page reads of an answer (the server writes it: HandleEvent in
// platform/ui/UniGUISession.h; the envelope around it is in transport.js):
//   forms     {form name: description} of forms the page has not had yet. A description is
//             {name, type, children: [description], ...} with the properties of its kind: what the
//             server's DescribeTo of that kind writes (platform/ui/UnimControls.h, UnimForm.h,
//             UnimMediaControls.h), read by the kind in controls.js or media.js. Names are the
//             elements' ids.
//   updates   {form name: {control name: {property: value}}}: what changed, applied by the
//             control's set function of the same name.
//   show      the name of the form on top.
//   messages  [text], alert (an exception left the handler), refused (the server would not run the
//             event): texts for the message box; refusals only while reportRefusals is not false.
import { state } from './state.js';
import { plainControls, setEnabled } from './controls.js';
import { mediaControls } from './media.js';
import { queueMessage } from './dialogs.js';
import { runUserAction, sendEvent, sendFiles } from './transport.js';

const kinds = { ...plainControls, ...mediaControls };

function applyLayout(node, d) {
  node.classList.add('lk-ctl', 'lk-' + d.type, 'lk-align-' + (d.align || 'top'));
  const m = d.margins || [0, 0, 0, 0];
  node.style.margin = `${m[1]}px ${m[2]}px ${m[3]}px ${m[0]}px`;
  if (d.align === 'bottom') node.style.marginTop = 'auto';
  if (d.height > 0 && d.align !== 'client') node.style.minHeight = d.height + 'px';
}

// The current value of every input of form `name`: {control name: text}.
function formValues(name) {
  const values = {};
  const form = state.forms.get(name);
  if (!form) return values;
  for (const [controlName, control] of form.controls) {
    if (control.value) values[controlName] = control.value();
  }
  return values;
}

// What a form's controls send their events through.
function formHandle(formName) {
  const fire = (control, event, params) =>
    sendEvent({ form: formName, control, event, params, values: formValues(formName) }, applyAnswer);
  return {
    fire,
    // The user's tap or click: dropped while the page is held, otherwise it holds the page until answered.
    fireTap: (control, event, params) => runUserAction(() => fire(control, event, params)),
    // `feedback`: how the upload shows itself (uploadFeedback in dialogs.js), or null.
    fireFiles: (control, event, files, feedback) =>
      sendFiles({ form: formName, control, event, params: [], values: formValues(formName) }, files, feedback,
        applyAnswer),
  };
}

function renderControl(d, form, parent, registry) {
  const make = kinds[d.type] || kinds.panel;
  const control = make(d, form, parent);
  control.node.id = d.name;
  applyLayout(control.node, d);
  if (control.set.enabled) control.set.enabled(d.enabled !== false);
  registry.set(d.name, control);
  for (const child of d.children || []) {
    const childControl = renderControl(child, form, control, registry);
    (control.container || control.node).append(childControl.node);
  }
  if (control.afterChildren) control.afterChildren();
  return control;
}

function renderForm(d) {
  const form = formHandle(d.name);
  const controls = new Map();
  const node = document.createElement('section');
  node.className = 'lk-form';
  node.id = d.name;
  node.hidden = true;

  const titleBar = document.createElement('header');
  titleBar.className = 'lk-titlebar';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'lk-close';
  close.setAttribute('aria-label', 'Close');
  close.textContent = '\u2715';
  close.addEventListener('click', () => form.fireTap(d.name, 'close', []));
  const caption = document.createElement('h1');
  caption.className = 'lk-caption';
  const buttons = document.createElement('div');
  buttons.className = 'lk-titlebuttons';
  titleBar.append(close, caption, buttons);

  const body = document.createElement('div');
  body.className = 'lk-formbody';
  node.append(titleBar, body);

  const formControl = {
    node, container: body,
    set: {
      caption: (v) => { caption.textContent = v; },
      showTitle: (v) => { titleBar.hidden = !v; },
      closeButton: (v) => { close.hidden = !v; },
      titleButtons: (list) => {
        buttons.replaceChildren();
        list.forEach((b, index) => {
          const button = document.createElement('button');
          button.type = 'button';
          button.className = 'lk-titlebutton' + (b.separator ? ' lk-separator' : '') + (b.ui ? ' lk-ui-' + b.ui : '');
          button.textContent = b.caption || (b.ui === 'back' ? '\u2039' : b.iconCls === 'add' ? '+' : '');
          button.setAttribute('aria-label', b.caption || b.ui || b.iconCls || 'Button ' + b.id);
          button.dataset.buttonId = String(b.id);
          button.addEventListener('click', () => form.fireTap(d.name, 'titlebutton', [String(index)]));
          buttons.append(button);
        });
      },
      enabled: (v) => setEnabled(node, v, []),
    },
  };
  for (const key of ['caption', 'showTitle', 'closeButton', 'titleButtons']) formControl.set[key](d[key]);
  controls.set(d.name, formControl);
  for (const child of d.children || []) body.append(renderControl(child, form, formControl, controls).node);
  document.getElementById('lk-forms').append(node);
  state.forms.set(d.name, { node, controls });
}

// Tells the controls of a form that it was shown or hidden (a camera runs only while shown).
function notifyControls(formName, hook) {
  const form = state.forms.get(formName);
  if (!form) return;
  for (const control of form.controls.values()) if (control[hook]) control[hook]();
}

function showForm(name) {
  for (const [formName, form] of state.forms) form.node.hidden = formName !== name;
  const previous = state.current;
  state.current = name;
  if (previous !== name) {
    notifyControls(previous, 'hidden');
    notifyControls(name, 'shown');
  }
  const form = state.forms.get(name);
  if (form) {
    const caption = form.node.querySelector('.lk-caption');
    document.title = caption && caption.textContent ? caption.textContent : state.settings.title;
  }
}

export function applyAnswer(answer) {
  for (const [name, description] of Object.entries(answer.forms || {})) {
    if (!state.forms.has(name)) renderForm(description);
  }
  for (const [formName, controls] of Object.entries(answer.updates || {})) {
    const form = state.forms.get(formName);
    if (!form) continue;
    for (const [controlName, properties] of Object.entries(controls)) {
      const control = form.controls.get(controlName);
      if (!control) continue;
      for (const [property, value] of Object.entries(properties)) {
        if (control.set[property]) control.set[property](value);
      }
    }
  }
  if (answer.show) showForm(answer.show);
  for (const text of answer.messages || []) queueMessage(text);
  if (answer.alert !== undefined) queueMessage(answer.alert);
  if (answer.refused !== undefined && state.settings.reportRefusals !== false) queueMessage(answer.refused);
}
