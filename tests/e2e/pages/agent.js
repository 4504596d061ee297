'use strict';
// What every test page uses to talk to the agent on this machine: its
// address, the form a request is posted in, the answer's payload, the
// challenge digest and a first contact that survives a slow first handshake.
const agent = 'https://127.0.0.1:45500/';

// Every value percent-escaped, so a "+" travels as %2B and a blank as %20.
function form(fields) {
  return Object.entries(fields)
    .map(([name, value]) => name + '=' + encodeURIComponent(value))
    .join('&');
}

async function post(fields) {
  const reply = await fetch(agent, {
    method: 'POST',
    headers: {'Content-Type': 'application/x-www-form-urlencoded'},
    body: form(fields),
  });
  return reply.text();
}

// The payload of an answer "||<code>||<payload>||".
function payloadOf(answer) {
  const parts = /^\|\|(-?\d+)\|\|([\s\S]*)\|\|$/.exec(answer);
  if (!parts)
    throw new Error('not an answer: ' + JSON.stringify(answer));
  return parts[2];
}

async function sha256Hex(text) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('').toUpperCase();
}

// The shared text, a hyphen and n as eight upper-case hexadecimal digits,
// hashed.
function digestFor(text, n) {
  return sha256Hex(text + '-' + n.toString(16).toUpperCase().padStart(8, '0'));
}

// The agent is first asked for nothing: a bare GET, answered with an empty
// body. A fresh profile's first certificate check can outlast the 200 ms the
// agent waits inside a TLS handshake, which drops that connection; so this
// first contact is tried a few times.
async function reachAgent() {
  for (let attempt = 1; ; ++attempt) {
    try {
      await fetch(agent);
      return;
    } catch (error) {
      if (attempt === 10)
        throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}
