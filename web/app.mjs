// The page: pictures picked or dropped into a list the user orders, the
// settings of the form, and one conversion at a time in the package's
// worker, whose document the page saves as it comes: where the browser
// lets a page write a file the user picks, straight into it, so that the
// document is never whole in the page's memory; elsewhere gathered into a
// Blob that the page offers to save.  The worker and the library load as
// the page does, so that nothing is fetched once it shows.
import { convertToStream, load, PaginoError } from "./pagino/worker.mjs";

const $ = (id) => document.getElementById(id);
const list = $("list");
const status = $("status");
const progress = $("progress");
const errorLine = $("error");

/** The pictures in page order, each {file, url, id}. */
let pictures = [];
let nextId = 1;
let running = null; // the AbortController of the conversion under way
let documentUrl = null;

function size(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

// For screen readers: what a key press or a button did.
function announce(text) {
  $("announce").textContent = "";
  // A new node each time, so that the same words twice are read twice.
  requestAnimationFrame(() => ($("announce").textContent = text));
}

function button(label, text, action) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = "icon";
  b.textContent = text;
  b.setAttribute("aria-label", label);
  b.title = label;
  b.tabIndex = -1;
  b.addEventListener("click", (e) => {
    e.stopPropagation();
    action();
  });
  return b;
}

function itemOf(picture, i) {
  const li = document.createElement("li");
  li.dataset.id = picture.id;
  li.tabIndex = -1;
  li.draggable = true;
  li.setAttribute("aria-label", `${picture.file.name}, page ${i + 1} of ${pictures.length}`);
  const img = document.createElement("img");
  img.src = picture.url;
  img.alt = "";
  img.decoding = "async";
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = picture.file.name;
  const detail = document.createElement("span");
  detail.className = "detail";
  detail.textContent = size(picture.file.size);
  const text = document.createElement("span");
  text.className = "text";
  text.append(name, detail);
  const tools = document.createElement("span");
  tools.className = "tools";
  tools.append(
    button(`Move ${picture.file.name} up`, "↑", () => move(picture.id, -1)),
    button(`Move ${picture.file.name} down`, "↓", () => move(picture.id, +1)),
    button(`Remove ${picture.file.name}`, "✕", () => remove(picture.id)),
  );
  li.append(img, text, tools);
  return li;
}

// The list drawn anew, with one item (the one selected) in the tab order
// and, if asked, focused; `changed` when its pictures or their order did,
// which a document made before no longer matches.
function draw(selected, { focus = false, changed = false } = {}) {
  const active = pictures.find((p) => p.id === selected) ?? pictures[0];
  list.replaceChildren(...pictures.map(itemOf));
  for (const li of list.children) {
    const on = Number(li.dataset.id) === active?.id;
    li.tabIndex = on ? 0 : -1;
    li.setAttribute("aria-current", on ? "true" : "false");
    for (const b of li.querySelectorAll("button")) b.tabIndex = on ? 0 : -1;
    if (on && focus) li.focus();
  }
  $("empty").hidden = pictures.length > 0;
  $("clear").hidden = pictures.length === 0;
  $("convert").disabled = pictures.length === 0 || running !== null;
  if (changed && documentUrl) {
    forgetDocument();
    status.textContent = "The pictures changed: make the PDF again.";
  }
}

function add(files) {
  const taken = [...files];
  if (taken.length === 0) return;
  for (const file of taken) pictures.push({ file, url: URL.createObjectURL(file), id: nextId++ });
  draw(pictures[pictures.length - taken.length].id, { changed: true });
  announce(`${taken.length} ${taken.length === 1 ? "picture" : "pictures"} added, ${pictures.length} in all.`);
  status.textContent = `${pictures.length} ${pictures.length === 1 ? "picture" : "pictures"} to make into a PDF.`;
}

function move(id, by) {
  const at = pictures.findIndex((p) => p.id === id);
  const to = Math.max(0, Math.min(pictures.length - 1, at + by));
  if (at < 0 || to === at) return;
  const [picture] = pictures.splice(at, 1);
  pictures.splice(to, 0, picture);
  draw(id, { focus: true, changed: true });
  announce(`${picture.file.name} moved to position ${to + 1} of ${pictures.length}.`);
}

function remove(id) {
  const at = pictures.findIndex((p) => p.id === id);
  if (at < 0) return;
  const [picture] = pictures.splice(at, 1);
  URL.revokeObjectURL(picture.url);
  const next = pictures[Math.min(at, pictures.length - 1)];
  draw(next?.id, { focus: true, changed: true });
  if (!next) $("files").focus();
  announce(`${picture.file.name} removed, ${pictures.length} left.`);
}

function clear() {
  for (const p of pictures) URL.revokeObjectURL(p.url);
  pictures = [];
  draw(undefined, { changed: true });
  $("files").focus();
  announce("All pictures removed.");
}

list.addEventListener("keydown", (e) => {
  const id = Number(e.target.closest("li")?.dataset.id);
  if (!id) return;
  const at = pictures.findIndex((p) => p.id === id);
  const onItem = e.target.tagName === "LI";
  let handled = true;
  if (e.altKey && e.key === "ArrowUp") move(id, -1);
  else if (e.altKey && e.key === "ArrowDown") move(id, +1);
  else if (e.key === "ArrowUp" && at > 0) draw(pictures[at - 1].id, { focus: true });
  else if (e.key === "ArrowDown" && at < pictures.length - 1) draw(pictures[at + 1].id, { focus: true });
  else if (e.key === "Home") draw(pictures[0].id, { focus: true });
  else if (e.key === "End") draw(pictures[pictures.length - 1].id, { focus: true });
  else if (onItem && (e.key === "Delete" || e.key === "Backspace")) remove(id);
  else handled = false;
  if (handled) e.preventDefault();
});

list.addEventListener("click", (e) => {
  const li = e.target.closest("li");
  if (li) draw(Number(li.dataset.id), { focus: true });
});

// Pictures dragged within the list are reordered; files dragged onto the
// page are added.
let dragged = null;
list.addEventListener("dragstart", (e) => {
  const li = e.target.closest("li");
  if (!li) return;
  dragged = Number(li.dataset.id);
  e.dataTransfer.effectAllowed = "move";
  e.dataTransfer.setData("text/plain", li.dataset.id);
});
list.addEventListener("dragend", () => (dragged = null));
list.addEventListener("dragover", (e) => {
  if (dragged !== null) e.preventDefault();
});
list.addEventListener("drop", (e) => {
  const li = e.target.closest("li");
  if (dragged === null || !li) return;
  e.preventDefault();
  e.stopPropagation();
  const to = pictures.findIndex((p) => p.id === Number(li.dataset.id));
  const at = pictures.findIndex((p) => p.id === dragged);
  move(dragged, to - at);
  dragged = null;
});

const drop = $("drop");
const hasFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes("Files");
document.body.addEventListener("dragover", (e) => {
  if (!hasFiles(e)) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "copy";
  drop.classList.add("over");
});
document.body.addEventListener("dragleave", (e) => {
  if (e.relatedTarget === null) drop.classList.remove("over");
});
document.body.addEventListener("drop", (e) => {
  if (!hasFiles(e)) return;
  e.preventDefault();
  drop.classList.remove("over");
  add(e.dataTransfer.files);
});

$("files").addEventListener("change", (e) => {
  add(e.target.files);
  // The same files may be chosen again.
  e.target.value = "";
});
$("clear").addEventListener("click", clear);
// A document made before no longer matches changed settings.
$("settings").addEventListener("input", () => {
  if (documentUrl) status.textContent = "Settings changed: make the PDF again.";
  forgetDocument();
});

function forgetDocument() {
  if (documentUrl) URL.revokeObjectURL(documentUrl);
  documentUrl = null;
  $("save").hidden = true;
  $("save").removeAttribute("href");
}

// The form's settings as the package's options: empty texts leave the
// library's defaults.
function options() {
  const form = new FormData($("settings"));
  const out = {};
  for (const [key, value] of form) if (String(value).trim() !== "") out[key] = String(value).trim();
  return out;
}

function fileName(title) {
  const base = (title ?? "").replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").trim();
  return `${base || "pictures"}.pdf`;
}

// Where the user wants the document, asked before anything else, as the
// browser allows it only in answer to the click or key: a file handle,
// null where the browser cannot write files (the document then goes into a
// Blob), or undefined if the user declined to choose.
async function chooseFile(name) {
  if (typeof window.showSaveFilePicker !== "function") return null;
  try {
    return await window.showSaveFilePicker({
      suggestedName: name,
      types: [{ description: "PDF document", accept: { "application/pdf": [".pdf"] } }],
    });
  } catch (e) {
    if (e?.name === "AbortError") return undefined;
    // Refused here (a frame, a policy): the Blob still serves.
    return null;
  }
}

// The stream into the chosen file: only a complete document replaces what
// the file held, as a failed or stopped one is discarded with its writer.
async function writeInto(file, stream, signal) {
  const writable = await file.createWritable();
  await stream.pipeTo(writable, { signal });
  return (await file.getFile()).size;
}

// The stream's pieces in a Blob, behind the Save link.
async function gather(stream, name) {
  const pieces = [];
  let length = 0;
  for await (const piece of stream) {
    pieces.push(piece);
    length += piece.length;
  }
  documentUrl = URL.createObjectURL(new Blob(pieces, { type: "application/pdf" }));
  const save = $("save");
  save.href = documentUrl;
  save.download = name;
  save.textContent = `Save PDF (${size(length)})`;
  save.hidden = false;
  return length;
}

async function run() {
  if (running || pictures.length === 0) return;
  forgetDocument();
  errorLine.textContent = "";
  const chosen = options();
  const files = pictures.map((p) => p.file);
  const name = fileName(chosen.title);
  running = new AbortController();
  const file = await chooseFile(name);
  if (file === undefined) {
    running = null;
    status.textContent = "No file was chosen: nothing was made.";
    return;
  }
  $("convert").disabled = true;
  $("cancel").hidden = false;
  progress.value = 0;
  progress.removeAttribute("aria-valuetext");
  status.textContent = "Making the PDF…";
  try {
    const stream = convertToStream(files, {
      ...chosen,
      signal: running.signal,
      progress: (done, total) => {
        progress.value = done / total;
        const text = `${done} of ${total} pictures placed`;
        progress.setAttribute("aria-valuetext", text);
        status.textContent = `${text}…`;
      },
    });
    const from = `from ${files.length} ${files.length === 1 ? "picture" : "pictures"}`;
    if (file) {
      const length = await writeInto(file, stream, running.signal);
      progress.value = 1;
      status.textContent = `The PDF is saved as ${file.name}: ${size(length)}, ${from}.`;
    } else {
      const length = await gather(stream, name);
      progress.value = 1;
      status.textContent = `The PDF is ready: ${size(length)}, ${from}.`;
      $("save").focus();
    }
  } catch (e) {
    progress.value = 0;
    if (e?.name === "AbortError") {
      status.textContent = "Stopped.";
    } else if (e instanceof PaginoError) {
      const name = e.index >= 0 && files[e.index] ? `${files[e.index].name}: ` : "";
      errorLine.textContent = `${name}${e.message}`;
      status.textContent = "No PDF was made.";
    } else {
      errorLine.textContent = String(e?.message ?? e);
      status.textContent = "No PDF was made.";
    }
  } finally {
    const wasCancelFocused = document.activeElement === $("cancel");
    running = null;
    $("cancel").hidden = true;
    $("convert").disabled = pictures.length === 0;
    if (wasCancelFocused) $("convert").focus();
  }
}

$("convert").addEventListener("click", run);
$("cancel").addEventListener("click", () => running?.abort());
// Enter in a text field makes the PDF (the form has no button of its own
// to submit it with), and the form is never sent anywhere.
$("settings").addEventListener("keydown", (e) => {
  if (e.key !== "Enter" || e.target.tagName !== "INPUT") return;
  e.preventDefault();
  run();
});
$("settings").addEventListener("submit", (e) => e.preventDefault());

draw(undefined);
status.textContent = "Loading the converter…";
load().then(({ threads, version }) => {
  status.textContent = "Ready. Add pictures to begin.";
  $("build").textContent = `Made by libpagino ${version}, running in this page` +
    (threads ? " on several threads." : " on one thread.");
  document.documentElement.dataset.ready = threads ? "threads" : "single";
}, (e) => {
  status.textContent = "The converter could not be loaded.";
  errorLine.textContent = String(e?.message ?? e);
  document.documentElement.dataset.ready = "failed";
});
