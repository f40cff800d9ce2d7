// Pointer and crop arithmetic of the screenshot editor. The screenshot is shown scaled down, so
// every pointer position is turned into the canvas's own pixels before it is drawn or kept.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Where the shown canvas sits on screen, and its size there (a DOMRect fits). */
export interface ShownBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A pointer position on screen as a position in the canvas's pixels. */
export function canvasPoint(clientX: number, clientY: number, shown: ShownBox, canvas: { width: number; height: number }): Point {
  const scaleX = shown.width > 0 ? canvas.width / shown.width : 1;
  const scaleY = shown.height > 0 ? canvas.height / shown.height : 1;
  return { x: (clientX - shown.left) * scaleX, y: (clientY - shown.top) * scaleY };
}

/** The rectangle a drag spans from its press point, whichever way the pointer went. */
export function dragRect(from: Point, to: Point): Rect {
  return { x: Math.min(from.x, to.x), y: Math.min(from.y, to.y), width: Math.abs(to.x - from.x), height: Math.abs(to.y - from.y) };
}

/** A crop is offered only for a rectangle more than one pixel wide and high. */
export const cropOffered = (rect: Rect | null): rect is Rect => rect !== null && rect.width > 1 && rect.height > 1;

/** The region a crop keeps: position and size rounded to whole pixels, inside the canvas. */
export function cropRegion(rect: Rect, canvas: { width: number; height: number }): Rect {
  const x = Math.min(Math.max(Math.round(rect.x), 0), canvas.width);
  const y = Math.min(Math.max(Math.round(rect.y), 0), canvas.height);
  return {
    x,
    y,
    width: Math.max(Math.min(Math.round(rect.width), canvas.width - x), 0),
    height: Math.max(Math.min(Math.round(rect.height), canvas.height - y), 0),
  };
}
