// The simulator's page: asks the control API for the state a few times a second and shows it
// as the terminal's screen, the operations and the requests received; buttons call the same
// control API that tests use. Every text from the simulator goes into the page as text
// (textContent), never as markup: a cash register's name or a request path may hold anything.
"use strict";

const POLL_MS = 500;
const RESULT_SHOWN_MS = 20000;
const KEPT_REQUESTS = 100;
const SHOWN_OPERATIONS = 50;

const METHODS = {card: "Карта", qr: "Orvela QR", handvi: "Ладонь (Handvi)"};
const STAGES = {
  Initialize: "Подготовка…",
  WaitUser: "Ожидание покупателя",
  ProcessingCard: "Обработка карты…",
  WaitForPinCode: "Ввод PIN-кода",
  WaitForQrConfirmation: "Ожидание подтверждения в приложении",
  ProcessRefund: "Выполняется возврат…",
};

const page = {
  state: null,
  requests: [],       // newest last, at most KEPT_REQUESTS
  lastSeq: 0,
  endedSeen: null,    // process IDs already ended when the page first saw them
  result: null,       // {title, sign, amount, detail, note, kind, until}
  faultNotice: false, // the notice says what a queued fault will do
};

function $(id) {
  return document.getElementById(id);
}

function show(element, visible) {
  element.hidden = !visible;
}

function tenge(amount) {
  const digits = String(amount).replace(/\B(?=(\d{3})+(?!\d))/g, "\u00a0");
  return digits + "\u00a0₸";
}

function methodName(method) {
  return METHODS[method] || method || "";
}

function row(cells) {
  const tr = document.createElement("tr");
  for (const cell of cells) {
    const td = document.createElement("td");
    if (cell && typeof cell === "object") {
      td.textContent = cell.text;
      if (cell.className) td.className = cell.className;
    } else {
      td.textContent = cell === null || cell === undefined ? "" : String(cell);
    }
    tr.appendChild(td);
  }
  return tr;
}

function fill(tbody, rows) {
  tbody.replaceChildren(...rows);
}

function timeOf(stamp) {
  // "2025-03-01 10:00:00.120" or "2025-03-01 10:00:00": the time of day is enough here.
  return stamp ? stamp.slice(11, 19) : "";
}

// -- talking to the simulator ----------------------------------------------------------

async function call(method, path, body) {
  const options = {method, headers: {}};
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const reply = await response.json();
  if (!reply.ok) throw new Error(reply.error || "refused (" + response.status + ")");
  return reply;
}

function notice(text, failed) {
  const element = $("notice");
  element.textContent = text;
  element.className = failed ? "notice failed" : "notice";
  page.faultNotice = false;
}

async function act(path, body, done) {
  try {
    const reply = await call("POST", path, body);
    if (done) notice(done(reply), false);
    page.faultNotice = path === "/faults";
  } catch (error) {
    notice(error.message, true);
  }
  await poll();
}

let polling = null;

async function poll() {
  clearTimeout(polling);
  try {
    // From the oldest request still waiting for its reply, so that its row learns the reply.
    const waiting = page.requests.find((r) => r.durationMs === null);
    const since = waiting ? waiting.seq - 1 : page.lastSeq;
    const reply = await call("GET", "/ui/poll?since=" + since);
    receive(reply);
    $("link").textContent = "live";
    $("link").className = "link live";
  } catch (error) {
    $("link").textContent = "the simulator does not answer";
    $("link").className = "link down";
  }
  polling = setTimeout(poll, POLL_MS);
}

function receive(state) {
  const log = state.requestLog;
  // A request log that was cleared or restarted starts the list afresh.
  if (page.lastSeq >= log.next) {
    page.requests = [];
    page.lastSeq = 0;
  }
  const fresh = new Set(state.requests.map((r) => r.seq));
  page.requests = page.requests.filter((r) => r.seq >= log.first && !fresh.has(r.seq))
    .concat(state.requests);
  page.requests = page.requests.slice(-KEPT_REQUESTS);
  if (page.requests.length) page.lastSeq = page.requests[page.requests.length - 1].seq;

  if (page.endedSeen === null) {
    page.endedSeen = new Set(state.operations.filter((o) => o.ended).map((o) => o.processId));
  }
  page.state = state;
  render();
  // Once the first state is drawn, changes slide again.
  if (document.body.classList.contains("first-paint")) {
    requestAnimationFrame(() => requestAnimationFrame(() => document.body.classList.remove("first-paint")));
  }
}

// -- the terminal's screen -------------------------------------------------------------

function render() {
  const state = page.state;
  renderScreen(state);
  renderSide(state);
  renderOperations(state.operations);
  renderRequests(page.requests);
}

function latestOpen(operations) {
  for (let i = operations.length - 1; i >= 0; --i) {
    if (operations[i].status === "wait") return operations[i];
  }
  return null;
}

function noteEnded(operations) {
  const latest = operations[operations.length - 1];
  if (!latest || !latest.ended || page.endedSeen.has(latest.processId)) return;
  page.endedSeen.add(latest.processId);
  page.result = operationResult(latest);
}

function operationResult(op) {
  const what = op.kind === "refund" ? "Возврат" : "Оплата";
  const result = {
    amount: tenge(op.amount),
    detail: what + " · " + methodName(op.method),
    note: "",
    until: Date.now() + RESULT_SHOWN_MS,
  };
  if (op.status === "success") {
    result.sign = "✓";
    result.kind = "good";
    result.title = "ОДОБРЕНО";
    if (op.transactionId) {
      result.note = (op.method === "card" ? "RRN " : "Заказ № ") + op.transactionId;
    }
  } else if (op.status === "unknown") {
    result.sign = "?";
    result.kind = "unknown";
    result.title = "НЕТ ОТВЕТА БАНКА";
    result.note = "Результат будет уточнён";
  } else {
    result.sign = "✕";
    result.kind = "bad";
    result.title = op.subStatus === "CancelledByCustomer" ? "ОТМЕНЕНО" : "ОТКЛОНЕНО";
    result.note = op.subStatus === "CancelledByCustomer" ? "Покупатель отменил операцию" : "";
  }
  return result;
}

function renderScreen(state) {
  noteEnded(state.operations);
  const pending = state.pending;
  const open = latestOpen(state.operations);
  const result = page.result && page.result.until > Date.now() ? page.result : null;
  let view = "idle";
  if (pending.length) {
    view = "registration";
  } else if (open) {
    view = "operation";
  } else if (result) {
    view = "result";
  }
  for (const name of ["idle", "registration", "operation", "result"]) {
    show($("view-" + name), name === view);
  }
  $("screen").dataset.view = view;
  $("clock").textContent = new Date().toTimeString().slice(0, 5);

  $("idle-terminal").textContent = state.config.terminalId;
  $("idle-serial").textContent = state.config.serialNum;
  show($("idle-mode"), state.config.manual);

  if (view === "registration") {
    const request = pending[0];
    $("registration-question").textContent = "Разрешить регистрацию кассы «" + request.name + "»?";
    $("registration-from").textContent = "Запрос с адреса " + request.remote;
    $("registration-more").textContent = "Ещё запросов: " + (pending.length - 1);
    show($("registration-more"), pending.length > 1);
    $("allow").dataset.id = request.id;
    $("deny").dataset.id = request.id;
  } else if (view === "operation") {
    renderOperation(open);
  } else if (view === "result") {
    $("result-sign").textContent = result.sign;
    $("result-sign").className = "sign " + result.kind;
    $("result-title").textContent = result.title;
    $("result-amount").textContent = result.amount;
    $("result-detail").textContent = result.detail;
    $("result-note").textContent = result.note;
  }
}

function renderOperation(op) {
  const refund = op.kind === "refund";
  $("operation-kind").textContent = refund ? "Возврат" : "Оплата";
  $("operation-amount").textContent = tenge(op.amount);
  $("operation-method").textContent = refund
    ? "Возврат на: " + methodName(op.method)
    : op.manual ? "Способ оплаты выбирает покупатель" : "Способ оплаты: " + methodName(op.method);
  $("operation-cashbox").textContent = "Касса «" + op.cashbox + "»";
  $("operation-stage").textContent = STAGES[op.subStatus] || op.subStatus;
  for (const button of document.querySelectorAll("#view-operation [data-choice]")) {
    const method = METHODS[button.dataset.choice] ? button.dataset.choice : null;
    // A refund goes back the way its payment was made.
    button.disabled = refund && method !== null && method !== op.method;
    button.dataset.processId = op.processId;
  }
}

function choose(button) {
  const choice = button.dataset.choice;
  const body = {processId: button.dataset.processId};
  if (METHODS[choice]) {
    body.outcome = "success";
    body.method = choice;
  } else {
    body.outcome = choice === "decline" ? "fail" : "cancel";
  }
  act("/operations/settle", body);
}

function decideRegistration(approve) {
  const id = Number($(approve ? "allow" : "deny").dataset.id);
  const request = page.state.pending.find((p) => p.id === id);
  const name = request ? request.name : "";
  act(approve ? "/register/approve" : "/register/deny", {id}, (reply) => {
    const decided = approve ? reply.approved : reply.denied;
    if (decided) {
      page.result = {
        sign: approve ? "✓" : "✕",
        kind: approve ? "good" : "bad",
        title: approve ? "КАССА ЗАРЕГИСТРИРОВАНА" : "РЕГИСТРАЦИЯ ЗАПРЕЩЕНА",
        amount: "",
        detail: "«" + name + "»",
        note: "",
        until: Date.now() + RESULT_SHOWN_MS,
      };
    }
    return decided ? "" : "The request no longer waits.";
  });
}

// -- the panels ------------------------------------------------------------------------

function renderSide(state) {
  $("manual").checked = state.config.manual;
  $("fact-terminal").textContent = state.config.terminalId;
  $("fact-serial").textContent = state.config.serialNum;
  $("fact-port").textContent = "https://" + location.hostname + ":" + state.port;
  // Whole and in groups of four, as the driver shows it at registration for comparison.
  $("fact-key").textContent = state.publicKeySha256.replace(/(.{4})(?=.)/g, "$1 ");
  $("fact-key").title = state.publicKeySha256;
  const names = state.registrations.map((r) => r.name + (r.expired ? " (expired)" : ""));
  $("fact-registrations").textContent = names.length ? names.join(", ") : "none";

  const faults = state.faults.map((f) => f.kind + (f.path ? " " + f.path : "") + " ×" + f.count);
  $("faults-queued").textContent = faults.length
    ? "Queued for the next replies: " + faults.join(", ")
    : "No fault queued.";
  show($("faults-clear"), faults.length > 0);
  // "The next reply will …" holds only while the fault waits for that reply.
  if (page.faultNotice && faults.length === 0) notice("", false);
}

function renderOperations(operations) {
  const shown = operations.slice(-SHOWN_OPERATIONS).reverse();
  fill($("operations"), shown.map((op) => row([
    timeOf(op.started),
    timeOf(op.ended),
    op.kind,
    {text: op.amount + " ₸", className: "num"},
    op.manual && op.kind === "payment" && op.status === "wait" ? "(customer's choice)" : op.method,
    {text: op.status, className: "status " + op.status},
    op.subStatus,
    op.cashbox,
    {text: op.processId, className: "mono"},
  ])));
  show($("operations-empty"), shown.length === 0);
}

function renderRequests(requests) {
  const shown = requests.slice().reverse();
  fill($("requests"), shown.map((r) => row([
    timeOf(r.time),
    r.method,
    {text: r.path, className: "mono"},
    r.httpStatus !== null ? r.httpStatus : r.durationMs === null ? "waiting" : "no reply",
    r.statusCode,
    r.fault,
    {text: r.durationMs === null ? "" : r.durationMs + " ms", className: "num"},
  ])));
  show($("requests-empty"), shown.length === 0);
}

// -- wiring ----------------------------------------------------------------------------

const FAULTS = {
  "fault-lost": ["/faults", {kind: "drop", process: true}, () => "The next reply will be lost."],
  "fault-late": ["/faults", {kind: "delay", delayMs: 20000}, () => "The next reply will come 20 s late."],
  "fault-500": ["/faults", {kind: "http500"}, () => "The next reply will be HTTP 500."],
  "fault-garbage": ["/faults", {kind: "not-json"}, () => "The next reply will be an HTML page."],
  "fault-forget": ["/operations/forget", {}, (r) => "Operations forgotten: " + r.forgotten + "."],
  "fault-expire": ["/tokens/expire", {}, (r) => "Access tokens expired: " + r.expired + "."],
  "fault-key": ["/certificate/renew", {}, (r) => "New key: " + r.publicKeySha256.slice(0, 16) + "…"],
};

function start() {
  for (const [id, [path, body, done]] of Object.entries(FAULTS)) {
    $(id).addEventListener("click", () => act(path, body, done));
  }
  $("faults-clear").addEventListener("click", () => act("/faults/clear", {}, () => "Faults cleared."));
  $("manual").addEventListener("change", (event) => {
    const manual = event.target.checked;
    act("/config", {manual}, () => manual ? "Manual mode: decide on the screen." : "Automatic mode.");
  });
  $("allow").addEventListener("click", () => decideRegistration(true));
  $("deny").addEventListener("click", () => decideRegistration(false));
  for (const button of document.querySelectorAll("#view-operation [data-choice]")) {
    button.addEventListener("click", () => choose(button));
  }
  $("result-done").addEventListener("click", () => {
    page.result = null;
    render();
  });
  poll();
}

start();
