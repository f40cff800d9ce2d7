import { createRoot } from "react-dom/client";
import { MantineProvider } from "@mantine/core";
import "@mantine/core/styles.css";
import { App } from "./App";
import { cssVariables, theme } from "./theme";
import { track } from "./analytics/page";
import { sqlCommands } from "./bridge/commands";
import { WorkspaceStore } from "./state/workspace";
import { webStorage } from "./state/webStorage";
import { makingRoomForRecovery } from "./assistant/chat/chatStorage";

const store = new WorkspaceStore({ commands: sqlCommands, storage: makingRoomForRecovery(webStorage), usage: track });

createRoot(document.getElementById("root")!).render(
  <MantineProvider defaultColorScheme="auto" theme={theme} cssVariablesResolver={cssVariables}>
    <App store={store} />
  </MantineProvider>,
);
