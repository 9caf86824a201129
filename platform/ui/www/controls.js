// The plain controls. A kind is a function (description, form, parent) that makes
// { node, container, set: {property: fn}, value?, afterChildren?, shown?, hidden? }: `container` is
// where its children go (null for none), `set` applies the properties of updates, `value()` is the
// current value that events carry, `afterChildren()` runs once its children are in, `shown()` and
// `hidden()` when its form comes on top or leaves it. `form` is the handle of the control's form
// (forms.js): fire(control, event, params), fireTap(control, event, params) for the user's taps and
// clicks, and fireFiles(control, event, files, feedback).

export function setEnabled(node, enabled, inputs) {
  node.classList.toggle('lk-disabled', !enabled);
  node.setAttribute('aria-disabled', String(!enabled));
  for (const input of inputs) input.disabled = !enabled;
}

export const plainControls = {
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
    node.addEventListener('click', () => form.fireTap(d.name, 'click', []));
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
};
