// Has the official Supabase clients and ours make the program's own calls
// against a recording server on 127.0.0.1, then compares what each sent:
// method, path, decoded query parameters, the headers that matter and the JSON
// bodies; for realtime the join frame.
//
// usage: node --experimental-websocket compare.js <node_modules> <wire_client>
'use strict';

const http = require('http');
const crypto = require('crypto');
const path = require('path');
const { spawn } = require('child_process');

const modules = process.argv[2];
const ourClient = process.argv[3];
const load = (name) => require(path.join(modules, name));
const { PostgrestClient } = load('@supabase/postgrest-js');
const { AuthClient } = load('@supabase/auth-js');
const { StorageClient } = load('@supabase/storage-js');
const { RealtimeClient } = load('@supabase/realtime-js');

const KEY = 'wire-test-anon-key';
const ACCESS_TOKEN = 'wire-test-access-token';
const USER = {
  id: '9f0c6a52-2f6b-4bd2-9a55-0d1d7b5d0e11',
  aud: 'authenticated',
  role: 'authenticated',
  email: 'editor@example.org',
  user_metadata: { full_name: 'محرر', role: 'editor' },
  app_metadata: { provider: 'email' },
  created_at: '2024-03-05T10:00:00Z',
};
const HOSTILE = 'a+b & c=d #1 100% "x" \'y\' محمد';

// ---- recording server ---------------------------------------------------------

let recording = null; // { requests: [], frames: [], socketQuery: null, realtime: false }

// [status, body, extra headers]
function answer(req, body) {
  const url = new URL(req.url, 'http://x');
  const p = url.pathname;
  const prefer = req.headers.prefer || '';
  if (p.startsWith('/rest/v1/rpc/')) return [204, ''];
  if (p.startsWith('/rest/v1/')) {
    if (req.method === 'GET') {
      if (req.headers.accept === 'application/vnd.pgrst.object+json') return [200, JSON.stringify({ id: 'main' })];
      return [200, '[]', { 'Content-Range': prefer.includes('count=exact') ? '*/0' : '*/*' }];
    }
    if (prefer.includes('return=representation')) return [200, JSON.stringify([{ id: '1' }])];
    return [req.method === 'POST' ? 201 : 204, ''];
  }
  if (p === '/auth/v1/signup') return [200, JSON.stringify(USER)];
  if (p === '/auth/v1/token') {
    return [200, JSON.stringify({
      access_token: ACCESS_TOKEN, token_type: 'bearer', expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600, refresh_token: 'wire-test-refresh', user: USER,
    })];
  }
  if (p === '/auth/v1/logout') return [204, ''];
  if (p.startsWith('/storage/v1/object/')) return [200, JSON.stringify({ Key: 'assets/logos/logo_1.png' })];
  return [404, '{}'];
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    if (recording) recording.requests.push({ method: req.method, url: req.url, headers: req.headers, body,
                                             realtimePhase: recording.realtime });
    const [status, text, extra] = answer(req, body);
    res.writeHead(status, { ...(text ? { 'Content-Type': 'application/json' } : {}), ...(extra || {}) });
    res.end(text);
  });
});

// Just enough of RFC 6455 to read the client's frames and answer its join.
server.on('upgrade', (req, socket) => {
  const accept = crypto.createHash('sha1')
    .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
  const rec = recording;
  if (rec) {
    rec.realtime = true;
    rec.socketQuery = new URL(req.url, 'http://x').searchParams;
    rec.socketPath = new URL(req.url, 'http://x').pathname;
  }
  let buffer = Buffer.alloc(0);
  const send = (obj) => {
    const payload = Buffer.from(JSON.stringify(obj));
    const head = payload.length < 126 ? Buffer.from([0x81, payload.length])
                                      : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 255]);
    socket.write(Buffer.concat([head, payload]));
  };
  socket.on('data', (data) => {
    buffer = Buffer.concat([buffer, data]);
    for (;;) {
      if (buffer.length < 2) return;
      const opcode = buffer[0] & 0x0f;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); offset = 4; }
      else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); offset = 10; }
      const masked = (buffer[1] & 0x80) !== 0;
      const mask = masked ? buffer.subarray(offset, offset + 4) : null;
      if (masked) offset += 4;
      if (buffer.length < offset + length) return;
      const payload = Buffer.from(buffer.subarray(offset, offset + length));
      buffer = buffer.subarray(offset + length);
      if (mask) for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i % 4];
      if (opcode === 0x8) { socket.end(); return; }
      if (opcode !== 0x1) continue;
      const frame = JSON.parse(payload.toString('utf8'));
      if (rec) rec.frames.push(frame);
      if (frame.event === 'phx_join') {
        send({ topic: frame.topic, event: 'phx_reply', ref: frame.ref, join_ref: frame.join_ref,
               payload: { status: 'ok', response: { postgres_changes: [{ id: 1, ...frame.payload.config.postgres_changes[0] }] } } });
      } else if (frame.event === 'heartbeat') {
        send({ topic: 'phoenix', event: 'phx_reply', ref: frame.ref, payload: { status: 'ok', response: {} } });
      }
    }
  });
  socket.on('error', () => {});
});

// ---- the calls ------------------------------------------------------------------

// The same calls, in the same order, as wire_client.cpp.
const LABELS = [
  'members by name', 'payments of a month with the member embed', "a year's month, amount, balance_used",
  'the settings row as single', 'maybe-single on a hostile value', 'scheduled notifications due',
  'insert an activity row', 'update a balance', 'upsert the settings', 'delete with neq', 'the procedure',
  'upload a logo', 'sign-up with metadata', 'sign-in', 'sign-out', 'sign-in again',
];

async function official(base) {
  const headers = { apikey: KEY, Authorization: `Bearer ${KEY}` };
  const db = new PostgrestClient(`${base}/rest/v1`, { headers, schema: 'public' });
  const desc = { ascending: false, nullsFirst: false };
  const check = ({ error }) => { if (error) throw new Error(JSON.stringify(error)); };

  // Reads without a limit page under a total order (the key last) and count the rows.
  const exact = { count: 'exact' };
  const byKey = { ascending: false };
  check(await db.from('members').select('*', exact).order('full_name', desc).order('id', byKey).range(0, 999));
  check(await db.from('payments').select('*, members(full_name)', exact).eq('year', 2024).eq('month', 3)
    .order('created_at', desc).order('id', byKey).range(0, 999));
  check(await db.from('payments').select('month, amount, balance_used', exact).eq('year', 2024)
    .order('id', byKey).range(0, 999));
  check(await db.from('settings').select('*').eq('id', 'main').single());
  check(await db.from('members').select('*').eq('full_name', HOSTILE).maybeSingle());
  check(await db.from('notifications').select('*', exact).eq('is_sent', false).not('send_date', 'is', null)
    .lte('send_date', '2024-03-05T10:20:30.123+01:00').order('id', byKey).range(0, 999));
  check(await db.from('activity_logs').insert({
    id: '1709633000000', action_type: 'payment', description: 'دفع علي مبلغ 100.00 درهم', amount: 100,
    user_id: USER.id, user_name: 'محرر', created_at: '2024-03-05T10:20:30.123',
  }));
  // A write meant for one row asks for it back, to tell whether it reached it.
  check(await db.from('members').update({ balance: 50.5, updated_at: '2024-03-05T10:20:30.123' }).eq('id', '1')
    .select());
  check(await db.from('settings').upsert({
    id: 'main', annual_fee: 120, logo_url: null, association_name: 'جمعية أوريبل',
    primary_color: 4280191205, secondary_color: 4280723098, accent_color: 4294930499,
  }));
  check(await db.from('payments').delete().neq('id', ''));
  check(await db.rpc('admin_change_user_password', { user_id: USER.id, new_password: 'new-secret-1' }));

  const storage = new StorageClient(`${base}/storage/v1`, headers);
  check(await storage.from('assets').upload('logos/logo_1.png', Buffer.from('\x89PNG fake image', 'latin1'),
                                            { contentType: 'image/png' }));

  const auth = new AuthClient({ url: `${base}/auth/v1`, headers, persistSession: false, autoRefreshToken: false,
                                detectSessionInUrl: false });
  check(await auth.signUp({ email: 'editor@example.org', password: 'secret-123',
                            options: { data: { full_name: 'محرر', role: 'editor' } } }));
  check(await auth.signInWithPassword({ email: 'editor@example.org', password: 'secret-123' }));
  check(await auth.signOut({ scope: 'local' }));
  const { data } = await auth.signInWithPassword({ email: 'editor@example.org', password: 'secret-123' });

  // The settings feed, as the official stream joins it.
  const realtime = new RealtimeClient(`${base.replace('http', 'ws')}/realtime/v1`,
                                      { params: { apikey: KEY }, vsn: '1.0.0', transport: WebSocket });
  await realtime.setAuth(data.session.access_token);
  await new Promise((resolve, reject) => {
    realtime.channel('settings-feed')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'settings', filter: 'id=eq.main' }, () => {})
      .subscribe((status, err) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (err) reject(err);
      });
  });
  await realtime.removeAllChannels();
  realtime.disconnect();
}

function ours(base) {
  return new Promise((resolve, reject) => {
    const child = spawn(ourClient, [base, KEY], { stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`wire_client exited with ${code}`))));
  });
}

// ---- comparison -----------------------------------------------------------------

function isJson(type) { return /json/.test(type || ''); }

function normalize(r) {
  const url = new URL(r.url, 'http://x');
  const params = [...url.searchParams.entries()].map(([k, v]) => `${k}=${v}`).sort();
  const h = r.headers;
  const hasBody = r.body.length > 0;
  const out = { method: r.method, path: decodeURIComponent(url.pathname), params };
  out.apikey = h.apikey;
  out.authorization = h.authorization;
  // X-Client-Info is added by supabase-js, not by the standalone clients; ours
  // always names itself (checked by the unit tests), so it is left out here.
  if (url.pathname.startsWith('/rest/v1/')) {
    // No Accept means */*, which PostgREST answers as application/json.
    out.accept = !h.accept || h.accept === '*/*' ? 'application/json' : h.accept;
    out['accept-profile'] = h['accept-profile'];
    out['content-profile'] = h['content-profile'];
    // PostgREST's default is return=minimal: writes that ask nothing get it.
    const prefer = new Set((h.prefer || '').split(',').map((s) => s.trim()).filter(Boolean));
    if (['POST', 'PATCH', 'DELETE'].includes(r.method) && !url.pathname.startsWith('/rest/v1/rpc/') &&
        ![...prefer].some((p) => p.startsWith('return='))) prefer.add('return=minimal');
    out.prefer = [...prefer].sort();
  }
  if (url.pathname.startsWith('/storage/v1/')) {
    out['x-upsert'] = h['x-upsert'];
    out['cache-control'] = h['cache-control'];
  }
  out['content-type'] = hasBody ? (h['content-type'] || '').toLowerCase().replace(/;\s*charset=utf-8/, '') : undefined;
  if (hasBody && isJson(h['content-type'])) {
    const body = JSON.parse(r.body.toString('utf8'));
    // Captcha and PKCE fields of auth-js that password sign-in leaves empty.
    delete body.gotrue_meta_security;
    delete body.code_challenge;
    delete body.code_challenge_method;
    out.body = canonical(body);
  } else if (hasBody) {
    out.body = r.body.toString('base64');
  }
  return out;
}

function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v).sort()) o[k] = canonical(v[k]);
    return o;
  }
  return v;
}

function joinShape(frames) {
  const join = frames.find((f) => f.event === 'phx_join');
  if (!join) return { joined: false };
  return {
    joined: true,
    topicPrefix: String(join.topic).startsWith('realtime:'),
    refIsJoinRef: join.ref === join.join_ref && join.ref !== null && join.ref !== undefined,
    config: canonical(join.payload.config),
    access_token: join.payload.access_token,
  };
}

async function main() {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;

  recording = { requests: [], frames: [], realtime: false };
  await official(base);
  const theirs = recording;
  recording = { requests: [], frames: [], realtime: false };
  await ours(base);
  const mine = recording;
  recording = null;

  let passed = 0, failed = 0;
  const report = (label, a, b) => {
    const fields = new Set([...Object.keys(a), ...Object.keys(b)]);
    const diffs = [];
    for (const f of fields) {
      if (JSON.stringify(a[f]) !== JSON.stringify(b[f]))
        diffs.push(`  ${f}:\n    official ${JSON.stringify(a[f])}\n    ours     ${JSON.stringify(b[f])}`);
    }
    if (diffs.length === 0) { ++passed; console.log(`ok   ${label}`); }
    else { ++failed; console.log(`DIFF ${label}\n${diffs.join('\n')}`); }
  };

  const a = theirs.requests.filter((r) => !r.realtimePhase);
  const b = mine.requests.filter((r) => !r.realtimePhase);
  if (a.length !== LABELS.length || b.length !== LABELS.length) {
    console.log(`request counts differ: official ${a.length}, ours ${b.length}, expected ${LABELS.length}`);
    for (const r of b) console.log(`  ours: ${r.method} ${r.url}`);
    ++failed;
  }
  for (let i = 0; i < Math.min(a.length, b.length, LABELS.length); ++i) report(LABELS[i], normalize(a[i]), normalize(b[i]));

  const socket = (rec) => ({ path: rec.socketPath, apikey: rec.socketQuery && rec.socketQuery.get('apikey'),
                             vsn: rec.socketQuery && rec.socketQuery.get('vsn') });
  report('realtime socket address', socket(theirs), socket(mine));
  report('realtime join of the settings feed', joinShape(theirs.frames), joinShape(mine.frames));

  console.log(`${passed} passed, ${failed} failed`);
  server.close();
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(1); });
