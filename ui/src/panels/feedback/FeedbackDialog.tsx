// The "Send feedback" dialog. Its form is built afresh each time the dialog opens, so nothing of
// an earlier visit (typed text, a screenshot, the last send's outcome) shows up again.
import { Button, Group, Modal, NativeSelect, Stack, Text, TextInput, Textarea } from "@mantine/core";
import { useRef, useState } from "react";
import { sendFeedback, type FeedbackRecord, type FeedbackType } from "../../services/feedback";
import { capturePage, FEEDBACK_FORM_ATTRIBUTE, pngOf } from "./capture";
import { ScreenshotEditor } from "./ScreenshotEditor";

const TYPES: { label: string; value: FeedbackType }[] = [
  { label: "Bug", value: "bug" },
  { label: "Suggestion", value: "suggestion" },
  { label: "Feature request", value: "feature_request" },
  { label: "Question", value: "support" },
  { label: "Other", value: "other" },
];

type SendState = "idle" | "sending" | "success" | "error";

/** What the desktop form tells the maker about where the feedback came from. */
function desktopContext(appVersion: string): Record<string, string> {
  return {
    app: "quor-vane-sql",
    appVersion,
    platform: navigator.platform,
    path: window.location.pathname + window.location.search + window.location.hash,
    source: "desktop-sql",
  };
}

interface FormProps {
  version: string;
  initialEmail: string;
  onClose(): void;
}

function FeedbackForm({ version, initialEmail, onClose }: FormProps) {
  const [type, setType] = useState<FeedbackType>("bug");
  const [message, setMessage] = useState("");
  const [email, setEmail] = useState(initialEmail);
  const [attached, setAttached] = useState(false);
  const [capturing, setCapturing] = useState(false);
  const [captureError, setCaptureError] = useState("");
  const [sendState, setSendState] = useState<SendState>("idle");
  const canvas = useRef<HTMLCanvasElement>(null);

  const detach = () => {
    const shown = canvas.current;
    if (shown) {
      shown.width = 0;
      shown.height = 0;
    }
    setAttached(false);
  };

  const attach = async () => {
    setCapturing(true);
    setCaptureError("");
    try {
      const shot = await capturePage();
      const target = canvas.current!;
      target.width = shot.width;
      target.height = shot.height;
      target.getContext("2d")!.drawImage(shot, 0, 0);
      setAttached(true);
    } catch {
      detach();
      setCaptureError("Couldn't capture the page screenshot. Please try again.");
    } finally {
      setCapturing(false);
    }
  };

  const send = async () => {
    setSendState("sending");
    try {
      const image = attached ? await pngOf(canvas.current!) : undefined;
      const record: FeedbackRecord = { type, message: message.trim(), context: desktopContext(version) };
      if (email.trim()) record.user = { email: email.trim() };
      await sendFeedback(record, image);
      setMessage("");
      detach();
      setSendState("success");
    } catch {
      setSendState("error");
    }
  };

  if (sendState === "success") {
    return (
      <Stack gap="sm">
        <Text fw={600}>Thanks for your feedback!</Text>
        <Text size="sm">We read every message and really appreciate it.</Text>
        <Group justify="flex-end">
          <Button onClick={onClose}>Close</Button>
        </Group>
      </Stack>
    );
  }

  const sending = sendState === "sending";
  return (
    <Stack gap="sm">
      <Text size="sm" c="dimmed">
        No database contents are included automatically. Check screenshots and pasted SQL before sending.
      </Text>
      <NativeSelect label="Type" required data-autofocus data={TYPES} value={type} onChange={(event) => setType(event.currentTarget.value as FeedbackType)} />
      <Textarea
        label="Message"
        placeholder="What's on your mind?"
        autosize
        minRows={3}
        maxRows={8}
        value={message}
        onChange={(event) => setMessage(event.currentTarget.value)}
      />
      <TextInput type="email" label="Email (optional)" placeholder="you@example.com" value={email} onChange={(event) => setEmail(event.currentTarget.value)} />
      {!attached && (
        <Group>
          <Button variant="default" size="xs" loading={capturing} onClick={() => void attach()}>
            Attach screenshot
          </Button>
        </Group>
      )}
      {captureError && (
        <Text size="sm" c="red">
          {captureError}
        </Text>
      )}
      <ScreenshotEditor canvasRef={canvas} attached={attached} onRemove={detach} />
      {sendState === "error" && (
        <Text size="sm" c="red" role="alert">
          Couldn't send that — please try again.
        </Text>
      )}
      <Group justify="flex-end">
        <Button variant="default" onClick={onClose}>
          Close
        </Button>
        <Button disabled={!message.trim() || sending} onClick={() => void send()}>
          {sending ? "Sending..." : "Send"}
        </Button>
      </Group>
    </Stack>
  );
}

interface Props {
  opened: boolean;
  onClose(): void;
  /** The running version, for the feedback's context. */
  version: string;
  /** The signed-in user's address, filled in when the form opens. */
  userEmail?: string;
}

export function FeedbackDialog({ opened, onClose, version, userEmail }: Props) {
  // Each opening gets a new form, even when it comes before the closing animation has ended.
  const [wasOpened, setWasOpened] = useState(opened);
  const [visit, setVisit] = useState(0);
  if (opened !== wasOpened) {
    setWasOpened(opened);
    if (opened) setVisit(visit + 1);
  }
  return (
    <Modal opened={opened} onClose={onClose} title="Send feedback" size="lg" {...{ [FEEDBACK_FORM_ATTRIBUTE]: "" }}>
      <FeedbackForm key={visit} version={version} initialEmail={userEmail ?? ""} onClose={onClose} />
    </Modal>
  );
}
