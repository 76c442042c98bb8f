// The export row of the General pane: a range of days into a new folder of
// Markdown files and one JSON file. The core writes the files; the app only
// asks where they go.
//
// From the page's other scripts:
//   common.js: $, invoke, tr.
"use strict";

async function fillExportSpan() {
  try {
    const span = await invoke("export_span");
    if (span && span.from) $("export-from").value = span.from;
    if (span && span.to) $("export-to").value = span.to;
  } catch (error) {
    $("export-note").textContent = error && error.message ? error.message : String(error);
  }
}

async function exportDays() {
  const note = $("export-note");
  const button = $("export");
  const from = $("export-from").value;
  const to = $("export-to").value;
  if (!from || !to) {
    note.textContent = tr("Choose the first and the last day.");
    return;
  }
  button.disabled = true;
  button.setAttribute("aria-busy", "true");
  note.textContent = tr("Exporting…");
  try {
    const done = await invoke("export_days", { from, to });
    // Null: the folder chooser was closed without a choice.
    note.textContent = done ? tr("Exported {n} days to {folder}", { n: done.days, folder: done.folder }) : "";
  } catch (error) {
    note.textContent = error && error.message ? error.message : String(error);
  } finally {
    button.disabled = false;
    button.removeAttribute("aria-busy");
    button.focus();
  }
}

function installExport() {
  if (!$("export")) return;
  $("export").addEventListener("click", exportDays);
  fillExportSpan();
}

installExport();
