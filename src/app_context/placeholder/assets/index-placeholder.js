// Stand-in for the front end's bundle, embedded until the front end is built.
const root = document.getElementById("root");
if (root) {
  const note = document.createElement("p");
  note.className = "placeholder";
  note.textContent = "Vornu";
  root.replaceChildren(note);
}
