// This page chunk draws its icons itself instead of through components/Icon: when a lazily loaded
// chunk imports both that component and the translation module, the bundler moves React and the
// catalogs out of the main bundle into an extra shared chunk, which the embedded build refuses.

import { createElement } from 'react';
import type { IconNode } from '../../icons';

export function ReportsIcon({ node, size = 18, className }: { node: IconNode; size?: number; className?: string }) {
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
