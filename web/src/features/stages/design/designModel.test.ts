import { describe, expect, it } from 'vitest';

import { activeVersion, flipVersion, pinsFor, pinSectionId, placeFromClick, previewLayout } from './designModel';
import { frameDocument, MOCKUP_POLICY } from './Mockups';

describe('design preview', () => {
  it('leads with the listed versions of an unreferenced mockup at its newest version', () => {
    const layout = previewLayout({ mockups: [], pencilPngs: [] }, ['toggle-v1.html', 'toggle-v2.html', 'shot.png']);
    expect(layout.hero.kind).toBe('mockup');
    const group = layout.hero.kind === 'mockup' ? layout.hero.group : null;
    expect(group?.versions.map((v) => v.file)).toEqual(['toggle-v1.html', 'toggle-v2.html']);
    expect(activeVersion(group!, undefined).version).toBe(2);
    expect(flipVersion(group!, 2)).toBe(1);
    expect(flipVersion(group!, 1)).toBe(2);
    expect(activeVersion(group!, 7).version).toBe(2);
  });

  it('puts the referenced mockup first and the others below it', () => {
    const layout = previewLayout({ mockups: ['a.html'], pencilPngs: ['x.png'] }, ['a.html', 'b.html']);
    expect(layout.hero).toMatchObject({ kind: 'mockup', group: { slug: 'a' } });
    expect(layout.otherMockups.map((g) => g.slug)).toEqual(['b']);
    expect(layout.otherAssets).toEqual(['x.png']);
  });

  it('falls back to images, then to a placeholder', () => {
    expect(previewLayout({ mockups: [], pencilPngs: ['one.png', 'two.png'] }, [])).toEqual({ hero: { kind: 'png', filename: 'one.png' }, otherMockups: [], otherAssets: ['two.png'] });
    expect(previewLayout({ mockups: [], pencilPngs: [] }, [])).toEqual({ hero: { kind: 'placeholder' }, otherMockups: [], otherAssets: [] });
  });

  it('pins only this file\'s notes with a readable place, oldest first', () => {
    const notes = [
      { id: 'n2', sectionId: 'mockup:a.html:10.0,20.5', createdAt: '2026-12-14T10:02:00Z' },
      { id: 'n1', sectionId: 'mockup:a.html:50.0,50.0', createdAt: '2026-12-14T10:01:00Z' },
      { id: 'n3', sectionId: 'mockup:b.html:1.0,1.0', createdAt: '2026-12-14T10:00:00Z' },
      { id: 'n4', sectionId: 'mockup:a.html:x,1', createdAt: '2026-12-14T10:00:00Z' },
      { id: 'n5', sectionId: 'mockup:a.html:1', createdAt: '2026-12-14T10:00:00Z' },
    ];
    expect(pinsFor(notes, 'a.html').map((p) => [p.note.id, p.number, p.x, p.y])).toEqual([
      ['n1', 1, 50, 50],
      ['n2', 2, 10, 20.5],
    ]);
    expect(pinSectionId('a.html', 12.345, 7)).toBe('mockup:a.html:12.3,7.0');
  });

  it.each([
    [{ left: 100, top: 100, width: 200, height: 100 }, { x: 150, y: 125 }, { x: 25, y: 25 }],
    [{ left: 100, top: 100, width: 200, height: 100 }, { x: 400, y: 50 }, { x: 100, y: 0 }],
    [{ left: 100, top: 100, width: 200, height: 100 }, null, { x: 50, y: 50 }],
    [{ left: 0, top: 0, width: 0, height: 0 }, { x: 3, y: 3 }, { x: 50, y: 50 }],
  ])('a click in %j at %j places the note at %j', (box, pointer, place) => {
    expect(placeFromClick(box, pointer)).toEqual(place);
  });

  it('gives the frame a document that may fetch nothing', () => {
    expect(frameDocument('<p>Hi</p>')).toBe(`<meta http-equiv="Content-Security-Policy" content="${MOCKUP_POLICY}"><p>Hi</p>`);
    expect(MOCKUP_POLICY).toContain("default-src 'none'");
  });
});
