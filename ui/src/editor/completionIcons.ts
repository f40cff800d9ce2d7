// Completion icons drawn from the interface kit's icon set: the editor's own icons are font glyphs
// (a key emoji among them) that the window's fonts may lack, which shows as missing-glyph boxes.
import type { Completion } from "@codemirror/autocomplete";
import type { IconNode } from "@tabler/icons-react";
import { __iconNode as columnIcon } from "@tabler/icons-react/icons/IconColumns";
import { __iconNode as constantIcon } from "@tabler/icons-react/icons/IconTag";
import { __iconNode as functionIcon } from "@tabler/icons-react/icons/IconMathFunction";
import { __iconNode as keywordIcon } from "@tabler/icons-react/icons/IconKey";
import { __iconNode as otherIcon } from "@tabler/icons-react/icons/IconPoint";
import { __iconNode as tableIcon } from "@tabler/icons-react/icons/IconTable";
import { __iconNode as variableIcon } from "@tabler/icons-react/icons/IconVariable";

const SVG = "http://www.w3.org/2000/svg";

// The completion types the SQL language gives: tables, namespaces and column types are "type",
// columns "property", built-ins "variable", aliases "constant".
const ICONS: Record<string, IconNode> = {
  keyword: keywordIcon,
  type: tableIcon,
  property: columnIcon,
  variable: variableIcon,
  constant: constantIcon,
  function: functionIcon,
};

function drawIcon(node: IconNode): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  const attributes = { viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", "stroke-width": "2", "stroke-linecap": "round", "stroke-linejoin": "round" };
  for (const [name, value] of Object.entries(attributes)) svg.setAttribute(name, value);
  for (const [tag, shape] of node) {
    const child = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(shape)) if (name !== "key") child.setAttribute(name, String(value));
    svg.appendChild(child);
  }
  return svg;
}

/** The icon cell of one completion option; in place of the editor's own (position 20 is its slot). */
export const completionIcon = {
  position: 20,
  render(completion: Completion): Node {
    const cell = document.createElement("span");
    cell.className = "qv-completion-icon";
    cell.setAttribute("aria-hidden", "true");
    const kind = completion.type?.split(/\s+/)[0] ?? "";
    cell.appendChild(drawIcon(ICONS[kind] ?? otherIcon));
    return cell;
  },
};
