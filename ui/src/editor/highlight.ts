// The editor's token colours, one palette for each scheme over one list of tags. Each colour keeps
// 4.5:1 or more on its scheme's background and on the active line: the library's default style
// (drawn for a white page) falls to about 2:1 on the dark background, and its orange, red and
// green to 3.6 to 4.5:1 even on white.
import { HighlightStyle } from "@codemirror/language";
import { tags } from "@lezer/highlight";

interface Palette {
  meta: string;
  keyword: string;
  atom: string;
  literal: string;
  string: string;
  special: string;
  definition: string;
  local: string;
  type: string;
  className: string;
  specialVariable: string;
  property: string;
  comment: string;
  invalid: string;
}

const LIGHT: Palette = {
  meta: "#404740",
  keyword: "#770088",
  atom: "#222299",
  literal: "#116644",
  string: "#aa1111",
  special: "#c13800",
  definition: "#0000ff",
  local: "#3300aa",
  type: "#00704a",
  className: "#116677",
  specialVariable: "#225566",
  property: "#0000cc",
  comment: "#994400",
  invalid: "#d10000",
};

const DARK: Palette = {
  meta: "#b4bcc8",
  keyword: "#d19cf7",
  atom: "#79c0ff",
  literal: "#f78c6c",
  string: "#c3e88d",
  special: "#ffa657",
  definition: "#82aaff",
  local: "#9fb7ff",
  type: "#7fdbca",
  className: "#ffcb6b",
  specialVariable: "#a5d6ff",
  property: "#89ddff",
  comment: "#969ca6",
  invalid: "#ff7a8a",
};

const style = (colours: Palette, themeType: "light" | "dark") =>
  HighlightStyle.define(
    [
      { tag: tags.meta, color: colours.meta },
      { tag: tags.link, textDecoration: "underline" },
      { tag: tags.heading, textDecoration: "underline", fontWeight: "bold" },
      { tag: tags.emphasis, fontStyle: "italic" },
      { tag: tags.strong, fontWeight: "bold" },
      { tag: tags.strikethrough, textDecoration: "line-through" },
      { tag: tags.keyword, color: colours.keyword },
      { tag: [tags.atom, tags.bool, tags.url, tags.contentSeparator, tags.labelName], color: colours.atom },
      { tag: [tags.literal, tags.inserted], color: colours.literal },
      { tag: [tags.string, tags.deleted], color: colours.string },
      { tag: [tags.regexp, tags.escape, tags.special(tags.string)], color: colours.special },
      { tag: tags.definition(tags.variableName), color: colours.definition },
      { tag: tags.local(tags.variableName), color: colours.local },
      { tag: [tags.typeName, tags.namespace], color: colours.type },
      { tag: tags.className, color: colours.className },
      { tag: [tags.special(tags.variableName), tags.macroName], color: colours.specialVariable },
      { tag: tags.definition(tags.propertyName), color: colours.property },
      { tag: tags.comment, color: colours.comment },
      { tag: tags.invalid, color: colours.invalid },
    ],
    { themeType },
  );

export const lightHighlightStyle = style(LIGHT, "light");
export const darkHighlightStyle = style(DARK, "dark");
