// The page server (LABELKITE_UI_PAGE_SERVER) as a real process for the page's browser tests: a copy in
// a program folder of its own, started from another working directory, and a headless Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';

const { chromium } = await import(pathToFileURL(process.env.LABELKITE_PLAYWRIGHT).href);

// Starts a page server with `args` (e.g. ['--max-sessions', '1']); resolves once it serves.
export async function startPageServer(args = []) {
  const folder = mkdtempSync(path.join(tmpdir(), 'labelkite-ui-page-'));
  const program = path.join(folder, 'labelkite-ui-page-server');
  copyFileSync(process.env.LABELKITE_UI_PAGE_SERVER, program);
  const { child, ports } = await new Promise((resolve, reject) => {
    const started = spawn(program, args, { cwd: tmpdir(), stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = readline.createInterface({ input: started.stdout });
    const found = {};
    started.once('error', reject);
    started.once('exit', (code) => reject(new Error(`page server ended early with ${code}`)));
    lines.on('line', (line) => {
      const [key, value] = line.trim().split(/\s+/);
      if (key === 'http' || key === 'https') found[key] = Number(value);
      if (key === 'ready') resolve({ child: started, ports: found });
    });
  });
  const temp = path.join(folder, 'temp');
  return {
    http: `http://127.0.0.1:${ports.http}`,
    https: `https://127.0.0.1:${ports.https}`,
    // The names of the sessions' cache folders there are now.
    cacheFolders: () => (existsSync(temp) ? readdirSync(temp) : []),
    async stop() {
      child.removeAllListeners('exit');
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();  // the page server stops when its input closes
      await ended;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
  });
}
