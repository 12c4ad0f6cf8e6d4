'use strict';
// Placeholder page: asks the back end for its status and shows the answer or the failure text.
(function () {
  const invoke = window.pageBridge.core.invoke;
  const out = document.getElementById('answer');
  invoke('get_status').then(
    (answer) => { out.textContent = JSON.stringify(answer, null, 2); },
    (text) => { out.textContent = text; });
})();
