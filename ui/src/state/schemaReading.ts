import { errorText } from "../bridge/commands";
import type { WorkspaceCell } from "./cell";
import type { WorkspaceCommands } from "./deps";
import type { Sources } from "./sources";

/**
 * Keeps `schema` to the schema source's current schema. A read starts whenever the source, its
 * revision or its transaction state changes, or an operation starts or ends; not while one runs,
 * nor on a remote source inside a transaction. A reply overtaken by a newer change is dropped.
 */
export class SchemaReading {
  private key = "";
  private generation = 0;

  constructor(
    private readonly cell: WorkspaceCell,
    private readonly commands: Pick<WorkspaceCommands, "schema">,
    private readonly sources: Sources,
  ) {}

  /** Follows every change of the workspace; starts a read when what the schema depends on moved. */
  follow = () => {
    const { schemaSource, transactions, busy } = this.cell.state;
    const open = schemaSource ? !!transactions[schemaSource.id] : false;
    const key = JSON.stringify([schemaSource?.id ?? "", schemaSource?.revision ?? 0, open, !!busy]);
    if (key === this.key) return;
    this.key = key;
    const generation = ++this.generation;
    if (busy || !schemaSource || (schemaSource.id.startsWith("remote:") && open)) return;
    const { id, session } = schemaSource;
    this.commands.schema(id).then(
      (schema) => {
        if (generation === this.generation && !this.cell.disposed) this.cell.set({ schema, schemaOf: id });
      },
      (failure) => {
        if (this.cell.disposed) return;
        const text = errorText(failure);
        if (generation === this.generation) this.cell.set({ error: text });
        // The session it was asked for: a source connected again since is not the one that failed.
        this.sources.loseConnection(id, text, session);
      },
    );
  };
}
