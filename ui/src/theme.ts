// The kit's look where this application departs from its defaults.
import { Badge, Modal, createTheme, type CSSVariablesResolver } from "@mantine/core";

export const theme = createTheme({
  // Transitions and collapses end at once for a user who asks the system for reduced motion.
  respectReducedMotion: true,
  components: {
    // Badges read as written ("Read-only", not "READ-ONLY").
    Badge: Badge.extend({ defaultProps: { tt: "none" } }),
    // Named like the banners' close buttons, and unlike any dialog's own "Close" button.
    Modal: Modal.extend({ defaultProps: { closeButtonProps: { "aria-label": "Dismiss dialog" } } }),
  },
});

// Secondary text at least 4.5:1 against the page and the hovered rows, in both schemes
// (the kit's own grey reaches about 3.3:1 on white and 4:1 on its dark page).
export const cssVariables: CSSVariablesResolver = () => ({
  variables: {},
  light: { "--mantine-color-dimmed": "#666d75" },
  dark: { "--mantine-color-dimmed": "#a8a8a8" },
});
