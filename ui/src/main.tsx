import { createRoot } from "react-dom/client";
import { MantineProvider } from "@mantine/core";
import "@mantine/core/styles.css";
import { App } from "./App";
import { sqlCommands } from "./bridge/commands";
import { WorkspaceStore } from "./state/workspace";

// Looked up on each use: where web storage is unavailable, even reaching it throws, and that
// must fail the one read or write rather than the whole page.
const storage = {
  getItem: (key: string) => window.localStorage.getItem(key),
  setItem: (key: string, value: string) => window.localStorage.setItem(key, value),
};
const store = new WorkspaceStore({ commands: sqlCommands, storage });

createRoot(document.getElementById("root")!).render(
  <MantineProvider defaultColorScheme="auto">
    <App store={store} />
  </MantineProvider>,
);
