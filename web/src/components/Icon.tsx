import { createElement } from 'react';
import type { IconNode } from '../icons';

interface Props {
  node: IconNode;
  size?: number;
  className?: string;
}

/** Draws one outline icon; icons are decoration, so assistive technology skips them. */
export function Icon({ node, size = 18, className }: Props) {
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      {node.map(([tag, attributes], index) => createElement(tag, { ...attributes, key: index }))}
    </svg>
  );
}
