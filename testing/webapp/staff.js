// The demo page's staff panel (app.js calls advanceStaffForm after each staff_login reply of the
// panel), and the check that uses it as a person would. Loaded after app.js and before the
// page's load event, when app.js starts running the checks.

// The staff panel walks a person through a sign-in: after "pending" names a flow, the flow id
// goes into both fields, a demo account and signature fill an empty proof (the demo's staff
// server checks no signature; a real one does) and "challenge" is next; after a challenge,
// "approve" is next.
function advanceStaffForm(form, operation, value) {
  let next;
  if (operation === "pending" && value && typeof value.flow_id === "string") {
    form.elements.flowId.value = value.flow_id;
    form.elements["proof.flow_id"].value = value.flow_id;
    if (form.elements["proof.account_xid"].value === "") form.elements["proof.account_xid"].value = "demo-staff-account";
    if (form.elements["proof.signature"].value === "") form.elements["proof.signature"].value = "S".repeat(86);
    next = "challenge";
  } else if (operation === "challenge") {
    next = "approve";
  } else {
    return;
  }
  // Unless the person chose another operation meanwhile.
  if (form.elements.operation.value === operation) form.elements.operation.value = next;
}

function sleep(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// Uses the staff panel as a person would: waits for a handoff to be pending, then presses the
// panel's Invoke three times (pending, challenge, approve), reading what the panel shows.
checks["staff-panel"] = async function (params) {
  const form = document.querySelector('form[data-command="staff_login"]');
  const out = form.closest("section").querySelector(".result");
  const deadline = Date.now() + Number(params.timeout || 60) * 1000;
  while ((await invoke("staff_login", { operation: "pending" })) === null) {
    if (Date.now() > deadline) return { error: "no handoff arrived" };
    await sleep(200);
  }
  form.elements.operation.value = "pending";
  const steps = [];
  for (let i = 0; i < 3; i++) {
    const operation = form.elements.operation.value;
    form.requestSubmit();
    while (out.className === "result pending") await sleep(50);
    await sleep(50);  // the panel's own follow-up after the reply
    steps.push({ operation: operation, shown: out.textContent, state: out.className });
  }
  return { steps: steps };
};
