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

// Opens a session of the given kind and answers the agent's challenge with
// the shared text. Answers a function that calls a method of the session;
// every answer is kept in answers under its method's name, as is InitDLL's.
// outcome.agentKnowsText says whether the agent proved it knows the text.
async function openSession(kind, text, outcome) {
  await reachAgent();
  const init = await post({InitDLL: kind});
  outcome.answers.InitDLL = init;
  const token = payloadOf(init);
  const call = async (method, ...params) => {
    const fields = {ExecMethod: method, DLLToken: token};
    params.forEach((value, i) => { fields['Param' + (i + 1)] = value; });
    const answer = await post(fields);
    outcome.answers[method] = answer;
    return answer;
  };
  const challenge = payloadOf(await call('GetServerAuth'));
  const cut = challenge.lastIndexOf('-');
  const n = Number(challenge.slice(cut + 1));
  outcome.agentKnowsText = challenge.slice(0, cut) === await digestFor(text, n);
  await call('VerifyServerResponse', await digestFor(text, n + 1));
  return call;
}

// Runs the page's work, then posts the outcome (with the error, if any) to
// /result of the page's own origin and marks the page done.
function runAndReport(work, outcome) {
  work()
    .catch((error) => { outcome.error = String(error); })
    .then(() => fetch('/result', {method: 'POST', body: JSON.stringify(outcome)}))
    .then(() => { document.getElementById('state').textContent = 'done'; });
}
