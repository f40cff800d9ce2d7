// "Helpful" and "Not helpful" under a finished answer, and the dialog that sends what went wrong.
import { useState } from "react";
import { ActionIcon, Button, Group, Modal, Stack, Text, Textarea, Tooltip } from "@mantine/core";
import { IconThumbDown, IconThumbUp } from "@tabler/icons-react";
import { ratingSurface } from "../../analytics/surface";
import { webStorage } from "../../state/webStorage";
import { DETAILS_LIMIT, FEEDBACK_FAILED, feedbackFor, RATING_EVENT, ratingEvent, sendAnswerFeedback, type RatedAnswer, type Rating } from "./rating";

function FeedbackDialog({ opened, sending, failed, onClose, onSend }: { opened: boolean; sending: boolean; failed: boolean; onClose(): void; onSend(details: string): void }) {
  const [details, setDetails] = useState("");
  return (
    <Modal opened={opened} onClose={() => !sending && onClose()} closeOnEscape={!sending} closeOnClickOutside={!sending} withCloseButton={!sending} title="What could we improve?">
      <Stack>
        <Textarea
          label="More information (optional)"
          placeholder="What went wrong, or what did you expect?"
          maxLength={DETAILS_LIMIT}
          autosize
          minRows={3}
          maxRows={10}
          value={details}
          disabled={sending}
          onChange={(event) => setDetails(event.currentTarget.value)}
        />
        <Text size="xs" c="dimmed">
          Your question and this answer will be included in the feedback. Additional details are optional.
        </Text>
        {failed && (
          <Text size="sm" c="red">
            {FEEDBACK_FAILED}
          </Text>
        )}
        <Group justify="flex-end">
          <Button variant="default" disabled={sending} onClick={onClose}>
            Cancel
          </Button>
          <Button loading={sending} onClick={() => onSend(details)}>
            Send feedback
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function RatingBar({ rated }: { rated: RatedAnswer }) {
  const [rating, setRating] = useState<Rating | null>(null);
  const [dialog, setDialog] = useState(false);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const [failed, setFailed] = useState(false);

  const rate = (chosen: Rating) => {
    if (rating) return;
    setRating(chosen);
    const path = window.location.pathname;
    void ratingSurface(rated.storageKey, webStorage).then((surface) => window.gtag?.("event", RATING_EVENT, ratingEvent(rated, chosen, path, surface)));
  };
  const send = async (details: string) => {
    setSending(true);
    setFailed(false);
    const { pathname, search, hash } = window.location;
    try {
      await sendAnswerFeedback(feedbackFor(rated, details, pathname + search + hash));
      setSent(true);
      setDialog(false);
    } catch {
      setFailed(true);
    } finally {
      setSending(false);
    }
  };

  return (
    <Group gap={4} className="qv-chat-rating">
      <Tooltip label="Helpful">
        <ActionIcon size="sm" variant={rating === "up" ? "light" : "subtle"} aria-label="Helpful" disabled={rating !== null} onClick={() => rate("up")}>
          <IconThumbUp size={14} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="Not helpful">
        <ActionIcon
          size="sm"
          variant={rating === "down" ? "light" : "subtle"}
          aria-label="Not helpful"
          disabled={rating === "up" || sending || sent}
          onClick={() => {
            rate("down");
            setDialog(true);
          }}
        >
          <IconThumbDown size={14} />
        </ActionIcon>
      </Tooltip>
      {rating && (
        <Text size="xs" c="dimmed">
          {sent ? "Feedback sent. Thank you!" : "Thanks for rating this answer."}
        </Text>
      )}
      <FeedbackDialog opened={dialog} sending={sending} failed={failed} onClose={() => setDialog(false)} onSend={(details) => void send(details)} />
    </Group>
  );
}
