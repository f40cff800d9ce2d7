// The attached screenshot: shown scaled to fit, drawn on to circle a problem, or cropped to the
// part that matters. The canvas is the form's own and keeps the screenshot at full size; it stays
// in the page, hidden, while nothing is attached, so a capture always has a place to go.
import { Button, Group, SegmentedControl, Stack, Text } from "@mantine/core";
import { useRef, useState, type PointerEvent, type RefObject } from "react";
import "./feedback.css";
import { canvasPoint, cropOffered, cropRegion, dragRect, type Point, type Rect } from "./geometry";

type Mode = "draw" | "crop";

const STROKE = { colour: "#fa5252", width: 4 };
const HINTS: Record<Mode, string> = { draw: "Drag to circle the issue", crop: "Drag to select the area to keep" };

interface Props {
  canvasRef: RefObject<HTMLCanvasElement | null>;
  attached: boolean;
  onRemove(): void;
}

/** Replaces the canvas's picture by one region of it. */
function cropCanvas(canvas: HTMLCanvasElement, region: Rect) {
  const copy = document.createElement("canvas");
  copy.width = region.width;
  copy.height = region.height;
  copy.getContext("2d")!.drawImage(canvas, region.x, region.y, region.width, region.height, 0, 0, region.width, region.height);
  canvas.width = region.width;
  canvas.height = region.height;
  canvas.getContext("2d")!.drawImage(copy, 0, 0);
}

const percent = (part: number, whole: number) => `${(part / whole) * 100}%`;

export function ScreenshotEditor({ canvasRef, attached, onRemove }: Props) {
  const [mode, setMode] = useState<Mode>("draw");
  const [crop, setCrop] = useState<Rect | null>(null);
  // The press point of the drag under way: the last drawn point, or the crop's anchor.
  const pressed = useRef<Point | null>(null);

  const point = (event: PointerEvent<HTMLCanvasElement>) => {
    const canvas = event.currentTarget;
    return canvasPoint(event.clientX, event.clientY, canvas.getBoundingClientRect(), canvas);
  };

  const onPointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    pressed.current = point(event);
    if (mode === "crop") setCrop(null);
  };

  const onPointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const from = pressed.current;
    if (!from) return;
    const to = point(event);
    if (mode === "crop") return setCrop(dragRect(from, to));
    const context = event.currentTarget.getContext("2d")!;
    context.strokeStyle = STROKE.colour;
    context.lineWidth = STROKE.width;
    context.lineCap = "round";
    context.lineJoin = "round";
    context.beginPath();
    context.moveTo(from.x, from.y);
    context.lineTo(to.x, to.y);
    context.stroke();
    pressed.current = to;
  };

  const onPointerUp = () => {
    pressed.current = null;
  };

  const changeMode = (next: string) => {
    setMode(next as Mode);
    setCrop(null);
  };

  const applyCrop = () => {
    const canvas = canvasRef.current;
    if (!canvas || !crop) return;
    const region = cropRegion(crop, canvas);
    if (region.width > 0 && region.height > 0) cropCanvas(canvas, region);
    setCrop(null);
    setMode("draw");
  };

  const remove = () => {
    changeMode("draw");
    onRemove();
  };

  const canvas = canvasRef.current;
  return (
    <Stack gap="xs" display={attached ? undefined : "none"}>
      <Group justify="space-between" gap="xs">
        <Group gap="xs">
          <SegmentedControl
            size="xs"
            value={mode}
            onChange={changeMode}
            data={[
              { label: "Draw", value: "draw" },
              { label: "Crop", value: "crop" },
            ]}
          />
          <Text size="xs" c="dimmed">
            {HINTS[mode]}
          </Text>
        </Group>
        <Button size="xs" variant="subtle" color="red" onClick={remove}>
          Remove screenshot
        </Button>
      </Group>
      <div className="qv-feedback-shot">
        <canvas
          ref={canvasRef}
          aria-label="Screenshot"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
        />
        {crop && canvas && canvas.width > 0 && (
          <div
            className="qv-feedback-crop"
            style={{
              left: percent(crop.x, canvas.width),
              top: percent(crop.y, canvas.height),
              width: percent(crop.width, canvas.width),
              height: percent(crop.height, canvas.height),
            }}
          />
        )}
      </div>
      {cropOffered(crop) && (
        <Group gap="xs">
          <Button size="xs" onClick={applyCrop}>
            Apply crop
          </Button>
          <Button size="xs" variant="default" onClick={() => setCrop(null)}>
            Cancel
          </Button>
        </Group>
      )}
    </Stack>
  );
}
