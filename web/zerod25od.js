// zerod25od.js: one promise API over the plug-in's element, whether an NPAPI browser answers
// its methods synchronously or the zerod25od extension answers them with promises.
//
//   <embed id="zerod" type="application/kestor/vrt/zerod25od" width="1" height="1">
//   <script src="zerod25od.js"></script>
//   <script>
//     function _brk_start_onload() {            // called once the plug-in runs, as always
//       zerod25od.plugin('zerod').then(async (p) => {
//         await p.SetParam('mode', 'e2e');
//         await p.Start();
//       });
//     }
//     zerod25od.plugin('zerod').catch((e) => alert(e.message));   // nothing installed
//   </script>
//
// zerod25od.plugin(elementOrId, { timeoutMs = 5000 }) resolves to an object with the eleven
// methods (Start, Stop, Search, GetProtectMode, SetInitProtectLevel, SkipVerify, SetParam,
// GetParam, GetText2, GetText3, GetText4), each returning a Promise of the plug-in's answer;
// a call the plug-in refuses rejects with an Error. It rejects with an Error whose code is
// "ZEROD_MISSING" when neither the plug-in nor the extension answers for the element.
// zerod25od.version is the product's version.
(function (root) {
  'use strict';

  const METHODS = ['Start', 'Stop', 'Search', 'GetProtectMode', 'SetInitProtectLevel', 'SkipVerify',
    'SetParam', 'GetParam', 'GetText2', 'GetText3', 'GetText4'];
  const MISSING =
    'zerod25od: neither the ZERod25od plug-in nor the ZERod25od browser extension is installed ' +
    '(install the extension and its host, see the product\'s page)';

  // The element: given, or by id (waited for while the document is still loading).
  function find(target) {
    if (typeof target !== 'string') return target || null;
    return root.document.getElementById(target);
  }

  // The extension puts promise-returning methods on the element; an NPAPI browser gives the
  // element the plug-in's own methods, which answer at once.
  function kind(e) {
    if (typeof e.GetText4 !== 'function') return null;
    return root.__zerod25od || root.__zerod25odExtension ? 'extension' : 'npapi';
  }

  function wrap(e, how) {
    const plugin = { element: e, kind: how };
    for (const method of METHODS) {
      plugin[method] = (...args) => {
        try {
          return Promise.resolve(e[method](...args));
        } catch (error) {
          return Promise.reject(error instanceof Error ? error : new Error(String(error)));
        }
      };
    }
    return plugin;
  }

  function plugin(target, { timeoutMs = 5000 } = {}) {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      (function poll() {
        const e = find(target);
        if (!e && root.document.readyState !== 'loading')
          return reject(new Error(`zerod25od: no element ${target}`));
        const how = e && kind(e);
        if (how) return resolve(wrap(e, how));
        if (Date.now() - started >= timeoutMs) {
          const error = new Error(MISSING);
          error.code = 'ZEROD_MISSING';
          return reject(error);
        }
        root.setTimeout(poll, 25);
      })();
    });
  }

  root.zerod25od = {
    plugin,
    METHODS,
    // The product's version (its version resource).
    version: '2.5.0.41',
  };
})(typeof window !== 'undefined' ? window : globalThis);
