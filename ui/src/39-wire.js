// The header banners' and the Settings view's handlers, attached once while the script loads:
// the script sits at the end of the document, so its elements exist by then.
function settingsWire() {
  bannersWire();
  setWire();
  renderSetButtons();
}

if (typeof document !== 'undefined' && document.getElementById('setMain')) settingsWire();
