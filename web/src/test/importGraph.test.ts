// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { folderCycles, forbiddenImports, importSpecifiers, readImportGraph, sourceRoot, type ImportEdge } from './importGraph';

const edge = (from: string, to: string): ImportEdge => ({ from, to });

describe('the import reader', () => {
  it('sees every form that ties two files together, and nothing else', () => {
    const text = `
      import { a } from './static';
      import type { B } from '../typeOnly';
      import './sideEffect.css';
      import * as all from './namespace';
      export { c } from './reExport';
      export type * from './typeReExport';
      const Lazy = lazy(() => import('./lazyPage'));
      let t: import('./typePosition').T;
      // import { gone } from './comment';
      const text = "import { x } from './inAString'";
      const call = require('./notAnImport');
    `;
    expect(importSpecifiers('sample.tsx', text)).toEqual([
      './static',
      '../typeOnly',
      './sideEffect.css',
      './namespace',
      './reExport',
      './typeReExport',
      './lazyPage',
      './typePosition',
    ]);
  });

  it('reads JSX files', () => {
    expect(importSpecifiers('sample.tsx', "import { x } from './y';\nexport const C = () => <div>{x}</div>;")).toEqual(['./y']);
  });
});

describe('the folder rules', () => {
  it.each([
    ['a page importing the shell', edge('pages/a/Page.tsx', 'shell/time.ts'), false],
    ['a page test importing the shell', edge('pages/a/Page.test.tsx', 'shell/App.tsx'), false],
    ['lib importing a page', edge('lib/router.ts', 'pages/a/Page.tsx'), false],
    ['lib importing the shell', edge('lib/router.ts', 'shell/App.tsx'), false],
    ['a component importing a page', edge('components/Icon.tsx', 'pages/a/Page.tsx'), false],
    ['a component importing the shell', edge('components/Icon.tsx', 'shell/Toast.tsx'), false],
    ['the shell importing a page', edge('shell/PageOutlet.tsx', 'pages/a/Page.tsx'), true],
    ['the shell importing lib', edge('shell/App.tsx', 'lib/router.ts'), true],
    ['a page importing lib', edge('pages/a/Page.tsx', 'lib/time.ts'), true],
    ['a page importing a component', edge('pages/a/Page.tsx', 'components/Icon.tsx'), true],
    ['a page importing another page', edge('pages/a/Page.tsx', 'pages/b/Other.tsx'), true],
    ['lib importing a component', edge('lib/x.ts', 'components/Icon.tsx'), true],
    ['lib importing the API layer', edge('lib/telegramStatus.ts', 'api/types.ts'), true],
  ])('%s is allowed: %s', (_name, given, allowed) => {
    expect(forbiddenImports([given])).toEqual(allowed ? [] : [`${given.from} -> ${given.to}`]);
  });

  it('finds a cycle between folders, however long, and names the imports that close it', () => {
    expect(folderCycles([edge('lib/a.ts', 'components/B.tsx'), edge('components/B.tsx', 'lib/c.ts')])).toEqual([
      { folders: ['components', 'lib'], imports: ['lib/a.ts -> components/B.tsx', 'components/B.tsx -> lib/c.ts'] },
    ]);
    const long = [edge('shell/A.tsx', 'pages/p/P.tsx'), edge('pages/p/P.tsx', 'lib/l.ts'), edge('lib/l.ts', 'shell/S.tsx')];
    expect(folderCycles(long).map((cycle) => cycle.folders)).toEqual([['lib', 'pages', 'shell']]);
  });

  it('finds no cycle in a one-way graph or inside a folder', () => {
    const oneWay = [
      edge('main.tsx', 'shell/App.tsx'),
      edge('shell/App.tsx', 'pages/p/P.tsx'),
      edge('shell/App.tsx', 'lib/l.ts'),
      edge('pages/p/P.tsx', 'lib/l.ts'),
      edge('pages/p/P.tsx', 'pages/q/Q.tsx'),
      edge('pages/q/Q.tsx', 'pages/p/P.tsx'),
      edge('lib/l.ts', 'api/types.ts'),
    ];
    expect(folderCycles(oneWay)).toEqual([]);
  });
});

describe('the page source', () => {
  const graph = readImportGraph(sourceRoot());

  it('is read completely: every relative import names a file', () => {
    expect(graph.unresolved).toEqual([]);
    // Far fewer edges than the page has would mean the reader missed files or import forms.
    expect(graph.edges.length).toBeGreaterThan(150);
    expect(graph.edges).toContainEqual(edge('shell/PageOutlet.tsx', 'pages/reports/ReportsPage.tsx'));
  });

  it('keeps pages out of the shell, and lib and components out of both', () => {
    expect(forbiddenImports(graph.edges)).toEqual([]);
  });

  it('has no import cycle between its folders', () => {
    expect(folderCycles(graph.edges)).toEqual([]);
  });
});
