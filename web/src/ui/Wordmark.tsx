// The product's word mark; assistive technology reads it as "quorvel>".
export function Wordmark({ className }: { className?: string }) {
  return (
    <span className={className ? `wordmark ${className}` : 'wordmark'} role="img" aria-label="quorvel>">
      quorvel<span aria-hidden="true">&gt;</span>
    </span>
  );
}
