// Keyed re-render of a list of HTML parts: unchanged parts keep their elements (and so their
// focus, scroll and running transitions).
export const WHOLE = false;

interface Kept {
  parts: string[];
  elements: Element[];
}

const kept = new WeakMap<Element, Kept>();
export const patchCounts = { kept: 0, made: 0, whole: 0 };

function renderWhole(container: Element, parts: readonly string[]): void {
  patchCounts.whole++;
  container.innerHTML = parts.join("");
  const nodes = [...container.childNodes];
  if (nodes.length === parts.length && nodes.every((n) => n.nodeType === Node.ELEMENT_NODE)) {
    kept.set(container, { parts: [...parts], elements: nodes as Element[] });
  } else kept.delete(container);
}

export function patchChildren(container: Element, parts: readonly string[]): void {
  const record = kept.get(container);
  const intact =
    !WHOLE &&
    record !== undefined &&
    record.parts.length === parts.length &&
    container.childNodes.length === parts.length &&
    record.elements.every((el, i) => container.childNodes[i] === el);
  if (!intact) return renderWhole(container, parts);
  const tpl = document.createElement("template");
  for (let i = 0; i < parts.length; i++) {
    if (record.parts[i] === parts[i]) {
      patchCounts.kept++;
      continue;
    }
    tpl.innerHTML = parts[i]!;
    if (tpl.content.childNodes.length !== 1 || !tpl.content.firstElementChild) return renderWhole(container, parts);
    const el = tpl.content.firstElementChild;
    container.replaceChild(el, record.elements[i]!);
    record.elements[i] = el;
    record.parts[i] = parts[i]!;
    patchCounts.made++;
  }
}
