// browser.mjs - headless Chromium driven over the DevTools protocol on a
// pipe (--remote-debugging-pipe: JSON messages separated by NUL bytes on
// file descriptors 3 and 4), so no WebSocket client is needed. Chromium may
// reach 127.0.0.1 only: every host name resolves to nothing but 127.0.0.1,
// and everything else is sent to a proxy (the test's own server) that
// refuses it and logs it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function launch(chromium, proxyPort) {
  const profile = mkdtempSync(join(tmpdir(), 'fourpeel-chromium-'));
  const flags = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions',
    '--mute-audio', '--no-default-browser-check', '--metrics-recording-only',
    '--disable-features=NetworkTimeServiceQuerying,OptimizationHints,MediaRouter,Translate,AutofillServerCommunication',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    `--proxy-server=http://127.0.0.1:${proxyPort}`,
  ];
  // The sandbox needs user namespaces that a root process does not get.
  if (process.getuid && process.getuid() === 0)
    flags.push('--no-sandbox');
  const child = spawn(chromium, [...flags, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const toBrowser = child.stdio[3], fromBrowser = child.stdio[4];

  let nextId = 1;
  const waiting = new Map();
  const listeners = [];
  let buffered = Buffer.alloc(0);
  let exited = null;
  fromBrowser.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    let end;
    while ((end = buffered.indexOf(0)) >= 0) {
      const message = JSON.parse(buffered.toString('utf8', 0, end));
      buffered = buffered.subarray(end + 1);
      if (message.id !== undefined && waiting.has(message.id)) {
        const { resolve, reject, method } = waiting.get(message.id);
        waiting.delete(message.id);
        if (message.error)
          reject(new Error(`${method}: ${message.error.message}`));
        else
          resolve(message.result);
      } else if (message.method) {
        // A tab whose renderer crashed answers nothing more.
        if (message.method === 'Target.detachedFromTarget' || message.method === 'Inspector.targetCrashed') {
          const session = message.params.sessionId || message.sessionId;
          for (const [id, w] of waiting) {
            if (w.sessionId === session) {
              waiting.delete(id);
              w.reject(new Error(`${w.method}: the page is gone (its renderer process ended)`));
            }
          }
        }
        for (const l of listeners)
          l(message);
      }
    }
  });
  const gone = new Promise((resolve) => child.on('exit', (code, signal) => {
    exited = `chromium exited (${signal || code})`;
    for (const { reject } of waiting.values())
      reject(new Error(`${exited}: ${stderr.trim().split('\n').slice(-3).join(' | ')}`));
    waiting.clear();
    resolve();
  }));
  child.on('error', (e) => { exited = `chromium could not start: ${e.message}`; });

  function send(method, params = {}, sessionId = undefined) {
    if (exited)
      return Promise.reject(new Error(exited));
    const id = nextId++;
    const message = { id, method, params };
    if (sessionId)
      message.sessionId = sessionId;
    toBrowser.write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method, sessionId }));
  }

  function on(listener) {
    listeners.push(listener);
  }

  // A new tab, attached: { session, evaluate(expression), navigate(url) }.
  async function newPage() {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    await call('Runtime.enable');
    await call('Page.enable');
    await call('Network.enable');
    const evaluate = async (expression) => {
      const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails)
        throw new Error(`in the page: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
      return r.result.value;
    };
    const navigate = async (url) => {
      const loaded = new Promise((resolve) => on((m) => {
        if (m.sessionId === sessionId && m.method === 'Page.loadEventFired')
          resolve();
      }));
      const r = await call('Page.navigate', { url });
      if (r.errorText)
        throw new Error(`${url}: ${r.errorText}`);
      await loaded;
    };
    return { sessionId, call, evaluate, navigate, targetId };
  }

  async function close() {
    if (!exited) {
      send('Browser.close').catch(() => {});
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(timer);
    }
    rmSync(profile, { recursive: true, force: true });
  }

  return { send, on, newPage, close, version: () => send('Browser.getVersion') };
}
