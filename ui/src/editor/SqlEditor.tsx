import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { takeFocusIfWanted } from "../shared/focus";
import type { EditorOptions, SqlEditorHandle } from "./setup";

let loading: Promise<typeof import("./setup")> | undefined;
const loadEditor = () => (loading ??= import("./setup"));

export interface SqlEditorProps extends EditorOptions {
  handle: MutableRefObject<SqlEditorHandle | null>;
}

/** One editor instance; the page mounts a fresh one per tab. */
export function SqlEditor(props: SqlEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<SqlEditorHandle | null>(null);
  // Callbacks change every render; the editor calls through this so it always reaches the latest.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    let created: SqlEditorHandle | null = null;
    let gone = false;
    void loadEditor().then(({ createSqlEditor }) => {
      if (gone || !host.current) return;
      const p = latest.current;
      created = createSqlEditor(host.current, {
        doc: p.doc,
        kind: p.kind,
        schema: p.schema,
        readOnly: p.readOnly,
        dark: p.dark,
        label: p.label,
        placeholder: p.placeholder,
        onChange: (text) => latest.current.onChange(text),
        onRun: () => latest.current.onRun(),
      });
      p.handle.current = created;
      setEditor(created);
    });
    return () => {
      gone = true;
      if (created && latest.current.handle.current === created) latest.current.handle.current = null;
      created?.destroy();
    };
  }, []);

  useEffect(() => editor?.setDoc(props.doc), [editor, props.doc]);
  useEffect(() => editor?.setReadOnly(props.readOnly), [editor, props.readOnly]);
  useEffect(() => editor?.setLanguage(props.kind, props.schema), [editor, props.kind, props.schema]);
  useEffect(() => editor?.setLook(props.dark, props.label, props.placeholder), [editor, props.dark, props.label, props.placeholder]);
  // Once set up as above: keys typed at once then land in the editor as it stays.
  useEffect(() => {
    if (editor) takeFocusIfWanted(editor.focus);
  }, [editor]);

  return (
    <div className="qv-editor" ref={host}>
      {!editor && <div className="qv-editor-loading">Loading SQL editor...</div>}
    </div>
  );
}
