import { createRoot } from "react-dom/client";
import { MantineProvider } from "@mantine/core";
import "@mantine/core/styles.css";
import { App } from "./App";
import { sqlCommands } from "./bridge/commands";
import { WorkspaceStore } from "./state/workspace";

const store = new WorkspaceStore({ commands: sqlCommands, storage: window.localStorage });

createRoot(document.getElementById("root")!).render(
  <MantineProvider defaultColorScheme="auto">
    <App store={store} />
  </MantineProvider>,
);
