// The SQL editor itself; loaded on first use so the page shows before CodeMirror is fetched.
import { Annotation, Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import {
  EditorView,
  crosshairCursor,
  drawSelection,
  dropCursor,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  placeholder,
  rectangularSelection,
} from "@codemirror/view";
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory } from "@codemirror/commands";
import {
  bracketMatching,
  foldGutter,
  foldKeymap,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import {
  autocompletion,
  closeBrackets,
  closeBracketsKeymap,
  closeCompletion,
  completionKeymap,
  completionStatus,
} from "@codemirror/autocomplete";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { sql } from "@codemirror/lang-sql";
import { currentStatement } from "./statement";
import { dialectFor, hasTriggerBodies } from "./dialect";
import { completionIcon } from "./completionIcons";
import { darkHighlightStyle, lightHighlightStyle } from "./highlight";
import { DRAFT_LIMIT } from "../state/workspace";

export interface EditorOptions {
  doc: string;
  /** The database kind choosing the dialect ("postgres", "mysql", anything else SQLite). */
  kind: string | undefined;
  schema: Record<string, string[]> | undefined;
  readOnly: boolean;
  dark: boolean;
  label: string;
  placeholder: string;
  /** A change made in the editor (an over-limit one is reported but not applied). */
  onChange(text: string): void;
  onRun(): void;
}

export interface SqlEditorHandle {
  currentStatement(): string;
  /** Shows a draft changed from outside (format, AI edit, undo) without reporting it back. */
  setDoc(text: string): void;
  setReadOnly(readOnly: boolean): void;
  setLanguage(kind: string | undefined, schema: Record<string, string[]> | undefined): void;
  setLook(dark: boolean, label: string, placeholder: string): void;
  focus(): void;
  destroy(): void;
}

const external = Annotation.define<boolean>();

const darkTheme = EditorView.theme(
  {
    "&": { backgroundColor: "#121315" },
    ".cm-content, .cm-gutters": { fontFamily: "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace" },
    ".cm-gutters": { backgroundColor: "#121315", color: "#747b86", border: "none" },
    ".cm-activeLine": { backgroundColor: "rgba(148, 163, 184, 0.08)" },
    "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
      backgroundColor: "rgba(148, 163, 184, 0.32)",
    },
    ".cm-selectionMatch": { backgroundColor: "rgba(148, 163, 184, 0.22)" },
  },
  { dark: true },
);

const completionTheme = EditorView.theme({
  ".qv-completion-icon": {
    display: "inline-flex",
    verticalAlign: "-3px",
    width: "14px",
    height: "14px",
    marginRight: "6px",
    opacity: "0.7",
  },
  ".qv-completion-icon svg": { width: "14px", height: "14px" },
});

// The list closes when the editor loses focus, but an answer still pending then (a dialog opened
// right after typing) would open it afterwards, over whatever took the focus.
const completionOnlyWhileFocused = EditorView.updateListener.of((update) => {
  if (completionStatus(update.state) !== "active" || update.view.hasFocus) return;
  queueMicrotask(() => {
    if (completionStatus(update.view.state) === "active" && !update.view.hasFocus) closeCompletion(update.view);
  });
});

const lightTheme = EditorView.theme({
  ".cm-content, .cm-gutters": { fontFamily: "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace" },
});

const language = (kind: string | undefined, schema: Record<string, string[]> | undefined) =>
  sql({ dialect: dialectFor(kind), upperCaseKeywords: true, schema });

const look = (dark: boolean, label: string, text: string): Extension => [
  dark ? darkTheme : lightTheme,
  EditorView.contentAttributes.of({ "aria-label": label }),
  placeholder(text),
];

export function createSqlEditor(parent: HTMLElement, options: EditorOptions): SqlEditorHandle {
  const languageSlot = new Compartment();
  const readOnlySlot = new Compartment();
  const lookSlot = new Compartment();
  let kind = options.kind;

  // The draft limit is checked before a change lands, so a refused change never shows; the
  // workspace is told so it can say why.
  const refuseOverLimit = EditorState.transactionFilter.of((tr) => {
    if (!tr.docChanged || tr.annotation(external) || tr.newDoc.length <= DRAFT_LIMIT) return tr;
    options.onChange(tr.newDoc.toString());
    return [];
  });
  const reportChanges = EditorView.updateListener.of((update) => {
    if (update.docChanged && !update.transactions.some((tr) => tr.annotation(external))) {
      options.onChange(update.state.doc.toString());
    }
  });

  const state = EditorState.create({
    doc: options.doc,
    extensions: [
      Prec.highest(
        keymap.of([
          {
            key: "Mod-Enter",
            run: () => {
              options.onRun();
              return true;
            },
          },
          // The way out of the editor: after Escape, Tab moves the focus on instead of indenting.
          // Armed even when Escape also closes something (the completion list), and with no time
          // limit; any other key disarms it.
          {
            key: "Escape",
            run: (view) => {
              view.setTabFocusMode(Infinity);
              return false;
            },
          },
        ]),
      ),
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightSpecialChars(),
      history(),
      foldGutter(),
      drawSelection(),
      dropCursor(),
      EditorState.allowMultipleSelections.of(true),
      indentOnInput(),
      // Each style draws only under a theme of its type (the dark theme says it is one).
      syntaxHighlighting(lightHighlightStyle),
      syntaxHighlighting(darkHighlightStyle),
      bracketMatching(),
      closeBrackets(),
      autocompletion({ icons: false, addToOptions: [completionIcon] }),
      completionOnlyWhileFocused,
      rectangularSelection(),
      crosshairCursor(),
      highlightActiveLine(),
      highlightSelectionMatches(),
      keymap.of([
        ...closeBracketsKeymap,
        ...defaultKeymap,
        ...searchKeymap,
        ...historyKeymap,
        ...foldKeymap,
        ...completionKeymap,
        indentWithTab,
      ]),
      refuseOverLimit,
      reportChanges,
      languageSlot.of(language(options.kind, options.schema)),
      readOnlySlot.of(EditorState.readOnly.of(options.readOnly)),
      lookSlot.of(look(options.dark, options.label, options.placeholder)),
      EditorView.theme({ "&": { height: "100%" }, ".cm-scroller": { overflow: "auto" } }),
      completionTheme,
    ],
  });
  const view = new EditorView({ state, parent });

  return {
    currentStatement: () => currentStatement(view.state, { triggerBodies: hasTriggerBodies(kind) }),
    setDoc(text) {
      if (view.state.doc.toString() === text) return;
      // A step of its own in the undo history: joined to typing just before it, one undo would
      // take that typing away too.
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        annotations: [external.of(true), isolateHistory.of("full")],
      });
    },
    setReadOnly(readOnly) {
      view.dispatch({ effects: readOnlySlot.reconfigure(EditorState.readOnly.of(readOnly)) });
    },
    setLanguage(newKind, schema) {
      kind = newKind;
      view.dispatch({ effects: languageSlot.reconfigure(language(kind, schema)) });
    },
    setLook(dark, label, text) {
      view.dispatch({ effects: lookSlot.reconfigure(look(dark, label, text)) });
    },
    focus: () => view.focus(),
    destroy: () => view.destroy(),
  };
}
