// The header banners' and the Settings view's handlers, attached once while the script loads:
// the script sits at the end of the document, so its elements exist by then.
// Besides the frame (00-09), uses: 30-banners (bannersWire); 32-settings (renderSetButtons,
// setWire).
function settingsWire() {
  bannersWire();
  setWire();
  renderSetButtons();
}

if (typeof document !== 'undefined' && document.getElementById('setMain')) settingsWire();
