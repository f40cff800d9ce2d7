// Renders the page into an image for a feedback screenshot, and encodes the edited result. The
// renderer is loaded only when a user first attaches a screenshot.

/** Marks the feedback form's own root; it never appears in its screenshot. */
export const FEEDBACK_FORM_ATTRIBUTE = "data-feedback-form";
/** Marks any element a screenshot must leave out. */
export const IGNORE_ATTRIBUTE = "data-feedback-ignore";

export const leftOut = (element: Element) => element.hasAttribute(IGNORE_ATTRIBUTE) || element.hasAttribute(FEEDBACK_FORM_ATTRIBUTE);

/**
 * The renderer paints a copy of the page in a hidden frame, which loads the page's stylesheets
 * anew; painted before they arrive, the screenshot would show the page unstyled.
 */
function stylesheetsLoaded(copy: Document): Promise<unknown> {
  const pending = [...copy.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => !link.sheet);
  return Promise.all(
    pending.map(
      (link) =>
        new Promise((settled) => {
          link.addEventListener("load", settled, { once: true });
          link.addEventListener("error", settled, { once: true });
        }),
    ),
  );
}

/** The whole page body as a canvas, without the form and the marked elements. */
export async function capturePage(): Promise<HTMLCanvasElement> {
  const { default: html2canvas } = await import("html2canvas-pro");
  return html2canvas(document.body, { useCORS: true, logging: false, ignoreElements: leftOut, onclone: stylesheetsLoaded });
}

/** The canvas as a PNG file; fails when the browser produces no image. */
export function pngOf(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    if (canvas.width === 0 || canvas.height === 0) return reject(new Error("The screenshot is empty."));
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("The screenshot could not be encoded."))), "image/png");
  });
}
