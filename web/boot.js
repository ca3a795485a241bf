// boot.js - a classic script, so that it runs where the page's module does
// not: opened from a file (file://), browsers refuse to load module scripts
// and WebAssembly, and the page would wait forever. Say how to serve it.
if (location.protocol === 'file:') {
  const status = document.getElementById('status');
  status.textContent = 'This page was opened as a file, and browsers do not run its module or its WebAssembly ' +
    'from file://. Serve its folder over HTTP and open it there: in the fourpeel tree run scripts/web ' +
    '(then open http://127.0.0.1:8000/), or in this folder run python3 -m http.server 8000 --bind 127.0.0.1.';
  status.classList.add('error');
}
