#!/usr/bin/env node
// Comparison figures for the accuracy report: runs the npm packages
// ua-parser-js, bowser and isbot on the same test table and labelled corpus
// as bench/accuracy.cc and prints the same per-field figures. They are
// figures for comparison only; nothing here labels data or feeds patterns.
//
//   node bench/accuracy_peers.js [--table FILE] [--corpus FILE]
//
// The packages are installed at run time into the cache folder outside the
// tree, ${XDG_CACHE_HOME:-$HOME/.cache}/kestrel/peers; when npm cannot
// install them (offline), the script says so and exits 0.
//
// How their answers are mapped onto our vocabulary (docs/pattern-data.md),
// as fairly as we can:
// - Device type. ua-parser-js: device.type mobile counts as smartphone or
//   feature_phone (it does not tell them apart), tablet, smarttv = tv,
//   console, wearable; embedded counts for car, ereader and media_player; no
//   type with a desktop system (Windows, macOS, Linux and its distributions,
//   ChromeOS, the BSDs, Solaris) is desktop, as its documentation says. It
//   has no bot type, so its figure takes isbot's answer as the bot type
//   (ua-parser-js + isbot). bowser: platform.type mobile (smartphone or
//   feature_phone), tablet, desktop, tv, bot.
// - Vendor: device.vendor / platform.vendor, compared ignoring case, after
//   the spellings below (RIM is BlackBerry, ...). Bots and desktops that are
//   not Macs expect no vendor; a peer naming one for them misses.
// - Browser: the name, mapped to our spellings by the table below (Mobile
//   Chrome is Chrome, Chrome WebView is Android WebView, ...), else compared
//   as it is, ignoring case.
// - Bot flag: isbot(ua); bowser's platform.type bot is shown beside it.
// - Corpus device category: mobile, tablet, desktop from the device types
//   above; anything else is "other".
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.resolve(__dirname, '..');
const cacheBase = process.env.XDG_CACHE_HOME || path.join(process.env.HOME || os.homedir(), '.cache');
const cache = path.join(cacheBase, 'kestrel');
const peerDir = path.join(cache, 'peers');
const PEERS = ['ua-parser-js', 'bowser', 'isbot'];

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const tablePath = argValue('--table', path.join(root, 'tests/data/user_agents.tsv'));
const corpusPath = argValue('--corpus', process.env.KESTREL_UA_LABELLED || path.join(cache, 'user_agents_labelled.tsv'));

// ---- installing the peers -----------------------------------------------------

function peersInstalled() {
  return PEERS.every((p) => fs.existsSync(path.join(peerDir, 'node_modules', p, 'package.json')));
}

function installPeers() {
  if (peersInstalled()) return true;
  fs.mkdirSync(peerDir, { recursive: true });
  const pkg = path.join(peerDir, 'package.json');
  if (!fs.existsSync(pkg)) fs.writeFileSync(pkg, JSON.stringify({ name: 'kestrel-peers', private: true }) + '\n');
  const r = spawnSync('npm', ['install', '--no-audit', '--no-fund', '--silent', ...PEERS], {
    cwd: peerDir, stdio: ['ignore', 'ignore', 'pipe'], timeout: 180000, encoding: 'utf8',
  });
  if (r.status !== 0 || !peersInstalled()) {
    const why = r.error ? r.error.message : (r.stderr || '').trim().split('\n').slice(-1)[0] || `exit ${r.status}`;
    console.log(`peers: npm could not install ${PEERS.join(', ')} into ${peerDir} (${why}); skipped`);
    return false;
  }
  return true;
}

function peerRequire(name) {
  return require(path.join(peerDir, 'node_modules', name));
}

function peerVersion(name) {
  return JSON.parse(fs.readFileSync(path.join(peerDir, 'node_modules', name, 'package.json'), 'utf8')).version;
}

// ---- reading the data -------------------------------------------------------------

function readTable(file) {
  const rows = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const c = line.split('\t');
    if (c.length < 11) continue;
    rows.push({
      deviceType: c[0], vendor: c[1], browser: c[4], isBot: c[8] === 'true', ua: c.slice(10).join('\t'),
    });
  }
  return rows;
}

function readCorpus(file) {
  if (!fs.existsSync(file)) return [];
  const out = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const tab = line.indexOf('\t');
    if (tab <= 0 || tab + 1 === line.length) continue;
    out.push({ category: line.slice(0, tab), ua: line.slice(tab + 1) });
  }
  return out;
}

// ---- mapping onto our vocabulary --------------------------------------------------

const lower = (s) => (s || '').toLowerCase();

const BROWSER_NAMES = {
  'mobile chrome': 'Chrome', 'chrome webview': 'Android WebView', 'chrome headless': 'HeadlessChrome',
  'mobile safari': 'Safari', 'safari': 'Safari', 'mobile firefox': 'Firefox', 'firefox focus': 'Firefox Focus',
  'ie': 'Internet Explorer', 'iemobile': 'IE Mobile', 'microsoft edge': 'Edge', 'edge': 'Edge',
  'opera mobi': 'Opera Mobile', 'opera mobile': 'Opera Mobile', 'opera mini': 'Opera Mini', 'opera touch': 'Opera Touch',
  'opera gx': 'Opera GX', 'samsung browser': 'Samsung Internet', 'samsung internet for android': 'Samsung Internet',
  'ucbrowser': 'UC Browser', 'uc browser': 'UC Browser', 'yandex': 'Yandex Browser', 'yandex browser': 'Yandex Browser',
  'amazon silk': 'Silk', 'silk': 'Silk', 'qqbrowser': 'QQ Browser', 'qq browser': 'QQ Browser',
  'qqbrowserlite': 'QQ Browser', 'baidu': 'Baidu Browser', 'baidubrowser': 'Baidu Browser', 'sogou explorer': 'Sogou Explorer',
  '360': '360 Browser', '360 browser': '360 Browser', 'whale': 'Whale', 'naver whale browser': 'Whale',
  'miui browser': 'MIUI Browser', 'huawei browser': 'Huawei Browser', 'android browser': 'Android Browser',
  'line': 'LINE', 'wechat': 'WeChat', 'gsa': 'Google App', 'blackberry': 'BlackBerry Browser',
  'nokiabrowser': 'Nokia Browser', 'nokia browser': 'Nokia Browser', 'kindle': 'Kindle Browser', 'palemoon': 'Pale Moon',
  'webos browser': 'webOS Browser', 'dolphin': 'Dolfin', 'duckduckgo': 'DuckDuckGo', 'facebook': 'Facebook',
};

function browserName(name) {
  if (!name) return '';
  return BROWSER_NAMES[lower(name)] || name;
}

const VENDOR_NAMES = { rim: 'BlackBerry', 'sony ericsson': 'Sony Ericsson', sonyericsson: 'Sony Ericsson' };

function vendorName(name) {
  if (!name) return '';
  return VENDOR_NAMES[lower(name)] || name;
}

const DESKTOP_OS = /^(windows|mac os|macos|linux|ubuntu|debian|fedora|mint|arch|gentoo|centos|red hat|suse|opensuse|slackware|mandriva|kubuntu|xubuntu|chrome os|chromium os|freebsd|openbsd|netbsd|dragonfly|solaris|sunos|unix|gnu|hurd)/i;

// Our device types for a ua-parser-js result, with isbot standing in for bots.
function uapDeviceType(r, bot) {
  if (bot) return ['bot'];
  switch (r.device.type) {
    case 'mobile': return ['smartphone', 'feature_phone'];
    case 'tablet': return ['tablet'];
    case 'smarttv': return ['tv'];
    case 'console': return ['console'];
    case 'wearable': return ['wearable'];
    case 'embedded': return ['car', 'ereader', 'media_player'];
    case undefined: return DESKTOP_OS.test(r.os.name || '') ? ['desktop'] : ['unknown'];
    default: return [r.device.type];
  }
}

function bowserDeviceType(b) {
  switch (b.platform.type) {
    case 'mobile': return ['smartphone', 'feature_phone'];
    case 'tablet': return ['tablet'];
    case 'desktop': return ['desktop'];
    case 'tv': return ['tv'];
    case 'bot': return ['bot'];
    default: return ['unknown'];
  }
}

function category(types) {
  if (types.includes('smartphone')) return 'mobile';
  if (types.includes('tablet')) return 'tablet';
  if (types.includes('desktop')) return 'desktop';
  return 'other';
}

const same = (expected, got) => lower(expected) === lower(got);

// ---- scoring -----------------------------------------------------------------------

function score() {
  return { hits: 0, total: 0 };
}
function add(s, hit) {
  s.total += 1;
  if (hit) s.hits += 1;
}
function fmt(s) {
  if (!s) return 'n/a';
  const pct = s.total ? (100 * s.hits / s.total).toFixed(2) : '0.00';
  return `${s.hits}/${s.total} ${pct}%`;
}

function main() {
  if (!installPeers()) return;
  const { UAParser } = peerRequire('ua-parser-js');
  const bowser = peerRequire('bowser');
  const { isbot } = peerRequire('isbot');
  console.log(`== peers, for comparison only: ua-parser-js ${peerVersion('ua-parser-js')}, bowser ${peerVersion('bowser')}, isbot ${peerVersion('isbot')}`);

  const parse = (ua) => {
    const r = new UAParser(ua).getResult();
    let b;
    try {
      b = bowser.parse(ua);
    } catch (e) {
      b = { platform: {}, browser: {} };
    }
    return { r, b, bot: isbot(ua) };
  };

  const rows = readTable(tablePath);
  const t = {
    uap: { type: score(), vendor: score(), browser: score() },
    bow: { type: score(), vendor: score(), browser: score(), bot: score() },
    isbot: { bot: score() },
  };
  for (const row of rows) {
    const { r, b, bot } = parse(row.ua);
    add(t.uap.type, uapDeviceType(r, bot).includes(row.deviceType));
    add(t.uap.vendor, same(row.vendor, vendorName(r.device.vendor)));
    add(t.uap.browser, same(row.browser, browserName(r.browser.name)));
    add(t.bow.type, bowserDeviceType(b).includes(row.deviceType));
    add(t.bow.vendor, same(row.vendor, vendorName(b.platform.vendor)));
    add(t.bow.browser, same(row.browser, browserName(b.browser.name)));
    add(t.bow.bot, (b.platform.type === 'bot') === row.isBot);
    add(t.isbot.bot, bot === row.isBot);
  }

  const line = (name, a, b, c) => console.log(`  ${name.padEnd(30)} ${a.padEnd(22)} ${b.padEnd(22)} ${c}`);
  console.log(`table: ${rows.length} rows (${tablePath})`);
  line('', 'ua-parser-js (+isbot)', 'bowser', 'isbot');
  line('device type', fmt(t.uap.type), fmt(t.bow.type), 'n/a');
  line('vendor', fmt(t.uap.vendor), fmt(t.bow.vendor), 'n/a');
  line('browser family', fmt(t.uap.browser), fmt(t.bow.browser), 'n/a');
  line('bot flag', 'n/a', fmt(t.bow.bot), fmt(t.isbot.bot));

  const corpus = readCorpus(corpusPath);
  if (corpus.length === 0) {
    console.log(`corpus: ${corpusPath} missing or empty, skipped`);
    return;
  }
  const c = {
    uap: { cat: score(), dm: 0 }, bow: { cat: score(), dm: 0, bot: 0 }, isbot: { bot: 0 },
  };
  for (const e of corpus) {
    const { r, b, bot } = parse(e.ua);
    const u = category(uapDeviceType(r, false));
    const w = category(bowserDeviceType(b));
    add(c.uap.cat, u === e.category);
    add(c.bow.cat, w === e.category);
    if (e.category === 'desktop' && u === 'mobile') c.uap.dm += 1;
    if (e.category === 'desktop' && w === 'mobile') c.bow.dm += 1;
    if (b.platform.type === 'bot') c.bow.bot += 1;
    if (bot) c.isbot.bot += 1;
  }
  const n = corpus.length;
  const rate = (k) => `${k}/${n} ${(100 * k / n).toFixed(2)}%`;
  console.log(`corpus: ${n} User-Agents (${corpusPath})`);
  line('', 'ua-parser-js', 'bowser', 'isbot');
  line('device category', fmt(c.uap.cat), fmt(c.bow.cat), 'n/a');
  line('desktop classified as mobile', String(c.uap.dm), String(c.bow.dm), 'n/a');
  line('false-positive bots', 'n/a', rate(c.bow.bot), rate(c.isbot.bot));
}

main();
