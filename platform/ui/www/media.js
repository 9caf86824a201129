// The controls that bring pictures and files: the live camera and the upload button. They are kinds
// as in controls.js.
import { setEnabled } from './controls.js';
import { queueMessage, uploadFeedback } from './dialogs.js';
import { holdWhile, isHeld, runUserAction, whenIdle } from './transport.js';

export const mediaControls = {
  // Live camera view; a picture is the whole current frame drawn at the server's (width-2) x (height-2),
  // as PNG. The view shows the whole frame the same way, stretched to a box of width x height (app.css),
  // so that what is seen is what is sent.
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
    const sizeView = () => {
      node.style.setProperty('--lk-camera-width', String(Math.max(1, width)));
      node.style.setProperty('--lk-camera-height', String(Math.max(1, height)));
    };
    sizeView();
    let stream = null;
    let shown = false;
    // The live view in use; a start or stop aborts it, which voids its late results and ends the
    // waits for its frames.
    let view = new AbortController();

    const stop = () => {
      view.abort();
      view = new AbortController();
      if (stream) for (const track of stream.getTracks()) track.stop();
      stream = null;
      video.srcObject = null;
    };
    const start = async () => {
      stop();
      const { signal } = view;
      try {
        if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
          throw new DOMException(window.isSecureContext ? 'This browser offers no camera'
            : 'The camera needs this page opened over HTTPS', 'NotSupportedError');
        }
        const live = await navigator.mediaDevices.getUserMedia({ video: { facingMode: facing }, audio: false });
        if (signal.aborted) {
          for (const track of live.getTracks()) track.stop();
          return;
        }
        stream = live;
        video.srcObject = live;
        video.play().catch(() => {});  // autoplay covers it where play() is refused
      } catch (error) {
        if (signal.aborted) return;
        const name = String((error && error.name) || 'Error');
        const message = String((error && error.message) || error);
        whenIdle(() => form.fire(d.name, 'cameraerror', [name, message]));
      }
    };
    // Settles once the picture has been answered, or at once when there is none to take: the page is
    // held until then.
    const takePicture = async () => {
      if (!stream) return;  // no live view: its error has been reported
      const { signal } = view;
      if (video.readyState < 2) {
        await new Promise((resolve) => {
          video.addEventListener('loadeddata', resolve, { once: true, signal });
          signal.addEventListener('abort', resolve, { once: true });
        });
      }
      if (signal.aborted) return;
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, width - 2);
      canvas.height = Math.max(1, height - 2);
      canvas.getContext('2d').drawImage(video, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      if (!blob) return;
      const picture = new File([blob], 'picture.png', { type: 'image/png' });
      await whenIdle(() => form.fireFiles(d.name, 'getimage', [picture], null));
    };

    node.addEventListener('click', () => { if (onClick) runUserAction(takePicture); });
    let resizeTimer = null;
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        if (shown && resizeEvent) whenIdle(() => form.fire(d.name, 'fs_camera_resize', []));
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
        // Part of what the "S" tap started: the page stays held until the picture has been answered.
        pictureRequests: () => holdWhile(async () => {
          await Promise.resolve();  // the rest of the answer first: it may show this form
          if (shown) await takePicture();
        }),
        width: (v) => { width = v; sizeView(); },
        height: (v) => { height = v; sizeView(); },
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
      return holdWhile(() => whenIdle(() => form.fireFiles(d.name, 'upload', files, uploadFeedback(texts))));
    };
    button.addEventListener('click', () => { if (!isHeld() && !button.disabled) input.click(); });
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
