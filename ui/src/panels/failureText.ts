// How a failure reads in the workspace error line and the updates dialog: the native side
// rejects with its message string, shown as it is; an error object thrown in the page keeps
// its kind in front so a developer can tell the two apart.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  return String(failure);
}
