// The phone page: starts a session, renders the forms the server describes, posts every event with the
// form's current input values and applies the server's answer. The server holds all state and decides;
// this script only draws and reports.
'use strict';

(() => {
  const SESSION_HEADER = 'X-Labelkite-Session';
  const RETRY_DELAY_MS = 2000;

  const state = {
    session: null,
    seq: 0,
    busy: false,
    settings: { title: document.title, ajaxTimeout: 30000, errorMessage: 'Connection Error', retryMessage: 'Retrying...' },
    forms: new Map(),     // form name -> { node, controls: Map(name -> control) }
    current: null,        // name of the form on top
    dialogs: [],          // texts waiting for the message box
    idle: [],             // actions waiting for the current request to end
  };

  const $ = (id) => document.getElementById(id);

  // ---------- controls ----------
  // Each kind makes { node, container, set: {property: fn}, value?: () => string }.

  function applyLayout(node, d) {
    node.classList.add('lk-ctl', 'lk-' + d.type, 'lk-align-' + (d.align || 'top'));
    const m = d.margins || [0, 0, 0, 0];
    node.style.margin = `${m[1]}px ${m[2]}px ${m[3]}px ${m[0]}px`;
    if (d.align === 'bottom') node.style.marginTop = 'auto';
    if (d.height > 0 && d.align !== 'client') node.style.minHeight = d.height + 'px';
  }

  function setEnabled(node, enabled, inputs) {
    node.classList.toggle('lk-disabled', !enabled);
    node.setAttribute('aria-disabled', String(!enabled));
    for (const input of inputs) input.disabled = !enabled;
  }

  const kinds = {
    panel(d) {
      const node = document.createElement('div');
      return { node, container: node, set: { enabled: (v) => setEnabled(node, v, []) } };
    },

    label(d) {
      const node = document.createElement('div');
      // Captions are HTML by design; whoever puts data into one escapes it.
      const caption = (v) => { node.innerHTML = v; };
      caption(d.caption || '');
      return { node, container: node, set: { caption, enabled: (v) => setEnabled(node, v, []) } };
    },

    edit(d) {
      const node = document.createElement('input');
      node.type = d.password ? 'password' : 'text';
      node.autocapitalize = 'off';
      node.spellcheck = false;
      if (d.password) node.autocomplete = 'current-password';
      node.value = d.text || '';
      const set = {
        text: (v) => { if (node.value !== v) node.value = v; },
        emptyText: (v) => { node.placeholder = v; },
        maxLength: (v) => { if (v > 0) node.maxLength = v; else node.removeAttribute('maxlength'); },
        password: (v) => { node.type = v ? 'password' : 'text'; },
        enabled: (v) => setEnabled(node, v, [node]),
      };
      if (d.tabOrder > 0) node.tabIndex = d.tabOrder;
      set.emptyText(d.emptyText || '');
      set.maxLength(d.maxLength || 0);
      return { node, container: null, set, value: () => node.value };
    },

    numberedit(d) {
      const node = document.createElement('input');
      node.type = 'text';
      node.inputMode = 'decimal';
      node.autocomplete = 'off';
      node.value = d.text || '';
      if (d.tabOrder > 0) node.tabIndex = d.tabOrder;
      return {
        node, container: null,
        set: { text: (v) => { if (node.value !== v) node.value = v; }, enabled: (v) => setEnabled(node, v, [node]) },
        value: () => node.value,
      };
    },

    button(d, form) {
      const node = document.createElement('button');
      node.type = 'button';
      node.textContent = d.caption || '';
      node.addEventListener('click', () => fire(form, d.name, 'click', []));
      return {
        node, container: null,
        set: { caption: (v) => { node.textContent = v; }, enabled: (v) => setEnabled(node, v, [node]) },
      };
    },

    tabpanel(d) {
      const node = document.createElement('div');
      const bar = document.createElement('div');
      bar.className = 'lk-tabbar';
      bar.setAttribute('role', 'tablist');
      const pages = document.createElement('div');
      pages.className = 'lk-pages';
      node.append(bar, pages);
      let active = d.activePage || 0;
      const control = {
        node, container: pages, bar, sheets: [],
        activate(index) {
          active = index;
          control.sheets.forEach((sheet, i) => {
            sheet.node.hidden = i !== index;
            sheet.tab.setAttribute('aria-selected', String(i === index));
            sheet.tab.classList.toggle('lk-active', i === index);
          });
        },
        set: {
          activePage: (v) => control.activate(v),
          enabled: (v) => setEnabled(node, v, []),
        },
        value: () => String(active),
        afterChildren: () => control.activate(active),
      };
      return control;
    },

    tabsheet(d, form, parent) {
      const node = document.createElement('section');
      node.setAttribute('role', 'tabpanel');
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.className = 'lk-tab';
      tab.id = d.name + '-tab';
      tab.setAttribute('role', 'tab');
      tab.textContent = d.caption || '';
      const control = {
        node, container: node, tab,
        set: {
          caption: (v) => { tab.textContent = v; },
          enabled: (v) => { setEnabled(node, v, []); tab.disabled = !v; },
        },
      };
      if (parent && parent.sheets) {
        const index = parent.sheets.length;
        parent.sheets.push(control);
        parent.bar.append(tab);
        // Switching pages is the page's own business; the server learns the index with the next event.
        tab.addEventListener('click', () => { if (!tab.disabled) parent.activate(index); });
      }
      return control;
    },

    // Live camera view; a picture is the current frame at the server's (width-2) x (height-2), as PNG.
    fscamera(d, form) {
      const node = document.createElement('div');
      const video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.setAttribute('playsinline', '');
      node.append(video);
      let facing = d.camera || 'environment';
      let width = d.width;
      let height = d.height;
      let onClick = d.getImageOnClick;
      let resizeEvent = d.resizeEvent;
      let stream = null;
      let shown = false;
      let generation = 0;  // a start or stop makes every earlier start's late result void

      const stop = () => {
        generation += 1;
        if (stream) for (const track of stream.getTracks()) track.stop();
        stream = null;
        video.srcObject = null;
      };
      const start = async () => {
        stop();
        const mine = generation;
        try {
          if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
            throw new DOMException(window.isSecureContext ? 'This browser offers no camera'
              : 'The camera needs this page opened over HTTPS', 'NotSupportedError');
          }
          const live = await navigator.mediaDevices.getUserMedia({ video: { facingMode: facing }, audio: false });
          if (mine !== generation) {
            for (const track of live.getTracks()) track.stop();
            return;
          }
          stream = live;
          video.srcObject = live;
          video.play().catch(() => {});  // autoplay covers it where play() is refused
        } catch (error) {
          if (mine !== generation) return;
          const name = String((error && error.name) || 'Error');
          const message = String((error && error.message) || error);
          whenIdle(() => fire(form, d.name, 'cameraerror', [name, message]));
        }
      };
      const takePicture = async () => {
        if (!stream) return;  // no live view: its error has been reported
        const mine = generation;
        if (video.readyState < 2) await new Promise((resolve) => video.addEventListener('loadeddata', resolve, { once: true }));
        if (mine !== generation) return;
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, width - 2);
        canvas.height = Math.max(1, height - 2);
        canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
        if (!blob) return;
        const picture = new File([blob], 'picture.png', { type: 'image/png' });
        whenIdle(() => fireFiles(form, d.name, 'getimage', [picture], null));
      };

      node.addEventListener('click', () => { if (onClick && !state.busy) takePicture(); });
      let resizeTimer = null;
      window.addEventListener('resize', () => {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(() => {
          if (shown && resizeEvent) whenIdle(() => fire(form, d.name, 'fs_camera_resize', []));
        }, 300);
      });
      return {
        node, container: null,
        shown: () => { shown = true; start(); },
        hidden: () => { shown = false; stop(); },
        set: {
          camera: (v) => { facing = v; },
          // Counters: the server asks for a camera start or a picture by changing them.
          cameraStarts: () => { queueMicrotask(() => { if (shown) start(); }); },
          pictureRequests: () => { queueMicrotask(() => { if (shown) takePicture(); }); },
          width: (v) => { width = v; },
          height: (v) => { height = v; },
          getImageOnClick: (v) => { onClick = v; },
          resizeEvent: (v) => { resizeEvent = v; },
          enabled: (v) => setEnabled(node, v, []),
        },
      };
    },

    // A big button that opens the phone's file chooser and uploads what is chosen.
    fileupload(d, form) {
      const node = document.createElement('div');
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'lk-upload-button';
      const input = document.createElement('input');
      input.type = 'file';
      input.hidden = true;
      input.tabIndex = -1;
      node.append(button, input);
      let texts = d.messages || {};
      let maxFiles = d.maxFiles;
      let maxFileSize = d.maxFileSize || 0;

      const place = () => {
        node.style.position = 'absolute';
        node.style.left = (d.left || 0) + 'px';
        node.style.top = (d.top || 0) + 'px';
        node.style.width = d.width > 0 ? `min(${d.width}px, 100% - ${d.left || 0}px)` : 'auto';
        if (!(d.width > 0)) node.style.right = '0';
        node.style.height = d.height > 0 ? d.height + 'px' : 'auto';
      };
      const chosen = () => {
        const files = Array.from(input.files || []);
        input.value = '';  // the same photo may be chosen again
        if (files.length === 0) return queueMessage(texts.noFileError);
        if (files.length > maxFiles) return queueMessage(texts.maxFilesError);
        if (maxFileSize > 0 && files.some((file) => file.size > maxFileSize)) return queueMessage(texts.maxSizeError);
        // A request in flight (e.g. a handler's answer) must not swallow the photo: wait for it.
        return whenIdle(() => fireFiles(form, d.name, 'upload', files, texts));
      };
      button.addEventListener('click', () => { if (!state.busy && !button.disabled) input.click(); });
      input.addEventListener('change', chosen);
      input.addEventListener('cancel', () => queueMessage(texts.noFileError));

      const set = {
        caption: (v) => { button.textContent = v; },
        accept: (v) => { if (v === 'image') input.accept = 'image/*'; else if (v) input.accept = v; else input.removeAttribute('accept'); },
        capture: (v) => { if (v) input.setAttribute('capture', v); else input.removeAttribute('capture'); },
        multiple: (v) => { input.multiple = Boolean(v); },
        maxFiles: (v) => { maxFiles = v; },
        maxFileSize: (v) => { maxFileSize = v; },
        messages: (v) => { texts = v; },
        left: (v) => { d.left = v; place(); },
        top: (v) => { d.top = v; place(); },
        width: (v) => { d.width = v; place(); },
        height: (v) => { d.height = v; place(); },
        enabled: (v) => setEnabled(node, v, [button, input]),
      };
      for (const key of ['caption', 'accept', 'capture', 'multiple']) set[key](d[key]);
      place();
      return { node, container: null, set };
    },
  };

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
    close.addEventListener('click', () => fire(d.name, d.name, 'close', []));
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
            button.addEventListener('click', () => fire(d.name, d.name, 'titlebutton', [String(index)]));
            buttons.append(button);
          });
        },
        enabled: (v) => setEnabled(node, v, []),
      },
    };
    for (const key of ['caption', 'showTitle', 'closeButton', 'titleButtons']) formControl.set[key](d[key]);
    controls.set(d.name, formControl);
    for (const child of d.children || []) body.append(renderControl(child, d.name, formControl, controls).node);
    $('lk-forms').append(node);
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

  function formValues(name) {
    const values = {};
    const form = state.forms.get(name);
    if (!form) return values;
    for (const [controlName, control] of form.controls) {
      if (control.value) values[controlName] = control.value();
    }
    return values;
  }

  // ---------- message box ----------

  function showNextDialog() {
    const dialog = $('lk-dialog');
    if (!dialog.hidden || state.dialogs.length === 0) return;
    const next = state.dialogs.shift();
    $('lk-dialog-title').textContent = state.settings.title;
    // Messages are text, never markup.
    $('lk-dialog-text').textContent = next.text;
    $('lk-dialog-ok').hidden = next.reload;
    $('lk-dialog-reload').hidden = !next.reload;
    dialog.hidden = false;
    (next.reload ? $('lk-dialog-reload') : $('lk-dialog-ok')).focus();
  }

  function queueMessage(text, reload = false) {
    state.dialogs.push({ text: String(text), reload });
    showNextDialog();
  }

  // ---------- requests ----------

  function setBusy(busy) {
    state.busy = busy;
    $('lk-mask').hidden = !busy;
    document.body.dataset.busy = String(busy);
    if (!busy && state.idle.length > 0) setTimeout(runIdle, 0);
  }

  // Runs `action` now, or once the request in progress has ended (the page sends one at a time).
  function whenIdle(action) {
    state.idle.push(action);
    if (!state.busy) setTimeout(runIdle, 0);
  }

  function runIdle() {
    // An action that sends a request makes the page busy; the rest then wait for it to end.
    while (!state.busy && state.idle.length > 0) state.idle.shift()();
  }

  // `detail`: the upload's own text for what went wrong, shown between the two.
  function showRetry(visible, detail = '') {
    $('lk-retry-error').textContent = state.settings.errorMessage;
    $('lk-retry-detail').textContent = detail;
    $('lk-retry-detail').hidden = !detail;
    $('lk-retry-text').textContent = state.settings.retryMessage;
    $('lk-retry').hidden = !visible;
  }

  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Posts until the server answers; a lost or timed-out request is sent again unchanged (the server
  // replays the answer of a sequence number it has handled, so a handler never runs twice).
  async function post(path, body) {
    for (let attempt = 0; ; attempt++) {
      const abort = new AbortController();
      // setTimeout holds at most 2^31-1 ms.
      const timer = setTimeout(() => abort.abort(), Math.min(state.settings.ajaxTimeout, 2147483647));
      try {
        const headers = { 'Content-Type': 'application/json' };
        if (state.session) headers[SESSION_HEADER] = state.session;
        const response = await fetch(path, {
          method: 'POST', headers, body: JSON.stringify(body), signal: abort.signal,
          cache: 'no-store', credentials: 'same-origin',
        });
        if (response.status === 502 || response.status === 503 || response.status === 504) {
          throw new Error('HTTP ' + response.status);
        }
        const answer = await response.json();
        showRetry(false);
        return { response, answer };
      } catch (error) {
        if (state.settings.reportAjaxErrors && attempt === 0) queueMessage(String(error.message || error));
        showRetry(true);
        await delay(RETRY_DELAY_MS);
      } finally {
        clearTimeout(timer);
      }
    }
  }

  function applyAnswer(answer) {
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

  function handleAnswer(answer) {
    if (answer.error) {
      queueMessage(answer.message || answer.error, answer.error === 'session');
      if (answer.error === 'session') state.session = null;
    } else {
      applyAnswer(answer);
    }
  }

  async function fire(form, control, event, params) {
    if (state.busy || !state.session) return;
    setBusy(true);
    try {
      const body = { form, control, event, params, values: formValues(form), seq: ++state.seq };
      const { answer } = await post('/m/event', body);
      handleAnswer(answer);
    } finally {
      setBusy(false);
    }
  }

  // One try of an upload; rejects with .timeout set when the request time-out passed.
  function uploadOnce(body, files, progress) {
    return new Promise((resolve, reject) => {
      const data = new FormData();
      data.append('event', JSON.stringify(body));
      for (const file of files) data.append('file', file, file.name || 'file');
      const request = new XMLHttpRequest();
      request.open('POST', '/m/upload');
      request.timeout = Math.min(state.settings.ajaxTimeout, 2147483647);
      if (state.session) request.setRequestHeader(SESSION_HEADER, state.session);
      request.upload.addEventListener('progress', (e) => { if (e.lengthComputable) progress(e.loaded / e.total, false); });
      request.upload.addEventListener('load', () => progress(1, true));
      request.addEventListener('load', () => {
        if (request.status === 502 || request.status === 503 || request.status === 504) {
          reject(new Error('HTTP ' + request.status));
          return;
        }
        try {
          resolve(JSON.parse(request.responseText));
        } catch (error) {
          reject(error);
        }
      });
      request.addEventListener('error', () => reject(new Error('The upload failed')));
      request.addEventListener('abort', () => reject(new Error('The upload was aborted')));
      request.addEventListener('timeout', () => reject(Object.assign(new Error('The upload timed out'), { timeout: true })));
      request.send(data);
    });
  }

  function showUpload(texts, fraction, sent) {
    $('lk-upload-title').textContent = texts.uploading || '';
    $('lk-upload-text').textContent = (sent ? texts.processing : texts.pleaseWait) || '';
    $('lk-upload-progress').value = Math.round(fraction * 100);
    $('lk-upload').hidden = false;
  }

  // Sends an event with files; `texts` are the upload control's messages (null for a camera picture).
  // Like any event it is resent with the same sequence number until the server answers.
  async function fireFiles(form, control, event, files, texts) {
    if (state.busy || !state.session) return;
    setBusy(true);
    const body = { form, control, event, params: [], values: formValues(form), seq: ++state.seq };
    const progress = (fraction, sent) => { if (texts) showUpload(texts, fraction, sent); };
    try {
      progress(0, false);
      for (let attempt = 0; ; attempt++) {
        try {
          const answer = await uploadOnce(body, files, progress);
          showRetry(false);
          $('lk-upload').hidden = true;
          handleAnswer(answer);
          return;
        } catch (error) {
          if (state.settings.reportAjaxErrors && attempt === 0) queueMessage(String(error.message || error));
          const detail = texts ? (error.timeout ? texts.uploadTimeout : texts.uploadError) : '';
          showRetry(true, detail);
          await delay(RETRY_DELAY_MS);
          progress(0, false);
        }
      }
    } finally {
      $('lk-upload').hidden = true;
      setBusy(false);
    }
  }

  async function start() {
    setBusy(true);
    try {
      const { response, answer } = await post('/m/session', {});
      for (const key of ['title', 'ajaxTimeout', 'errorMessage', 'retryMessage', 'reportAjaxErrors', 'reportRefusals']) {
        if (answer[key] !== undefined) state.settings[key] = answer[key];
      }
      document.title = state.settings.title;
      if (answer.error) {
        // The session could not start (e.g. its database is unreachable): say why, offer a new try.
        queueMessage(answer.message || answer.error, true);
        return;
      }
      state.session = response.headers.get(SESSION_HEADER);
      applyAnswer(answer);
    } finally {
      setBusy(false);
    }
  }

  function init() {
    $('lk-dialog-ok').addEventListener('click', () => { $('lk-dialog').hidden = true; showNextDialog(); });
    $('lk-dialog-reload').addEventListener('click', () => window.location.reload());
    start();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
