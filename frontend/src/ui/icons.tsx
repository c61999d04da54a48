// Line icons drawn with the current text colour.
import type { JSX } from 'preact';

type IconProps = { size?: number } & JSX.SVGAttributes<SVGSVGElement>;

function icon(paths: string[]) {
  return function Icon({ size = 16, ...rest }: IconProps) {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width={1.8} stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" {...rest}>
        {paths.map((d) => (
          <path d={d} key={d} />
        ))}
      </svg>
    );
  };
}

export const IconList = icon(['M8 6h13', 'M8 12h13', 'M8 18h13', 'M3.5 6h.01', 'M3.5 12h.01', 'M3.5 18h.01']);
export const IconBoard = icon(['M4 4h5v16H4z', 'M10 4h5v10h-5z', 'M16 4h4v7h-4z']);
export const IconCalendar = icon(['M4 6h16v14H4z', 'M4 10h16', 'M8 3v4', 'M16 3v4']);
export const IconSync = icon(['M20 11a8 8 0 0 0-14.6-4.5L4 8', 'M4 4v4h4', 'M4 13a8 8 0 0 0 14.6 4.5L20 16', 'M20 20v-4h-4']);
export const IconSettings = icon(['M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z', 'M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z']);
export const IconSearch = icon(['M11 18a7 7 0 1 0 0-14 7 7 0 0 0 0 14z', 'M20 20l-4-4']);
export const IconPlus = icon(['M12 5v14', 'M5 12h14']);
export const IconCheck = icon(['M5 12.5l4.5 4.5L19 7.5']);
export const IconCircle = icon(['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z']);
export const IconChevronRight = icon(['M9 6l6 6-6 6']);
export const IconChevronLeft = icon(['M15 6l-6 6 6 6']);
export const IconChevronDown = icon(['M6 9l6 6 6-6']);
export const IconClose = icon(['M6 6l12 12', 'M18 6L6 18']);
export const IconNote = icon(['M6 4h9l4 4v12H6z', 'M9 12h7', 'M9 16h5']);
export const IconClock = icon(['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M12 7v5l3 2']);
export const IconTrash = icon(['M4 7h16', 'M9 7V4h6v3', 'M6 7l1 13h10l1-13']);
export const IconIndent = icon(['M4 6h16', 'M10 12h10', 'M10 18h10', 'M4 10l3 2-3 2']);
export const IconOutdent = icon(['M4 6h16', 'M10 12h10', 'M10 18h10', 'M7 10l-3 2 3 2']);
export const IconUser = icon(['M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8z', 'M4 21a8 8 0 0 1 16 0']);
export const IconGlobe = icon(['M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z', 'M3 12h18', 'M12 3a14 14 0 0 1 0 18', 'M12 3a14 14 0 0 0 0 18']);
export const IconTool = icon(['M14.7 6.3a4 4 0 0 0 5 5L21 13l-8 8-3-3 1.3-1.3a4 4 0 0 0-5-5L3 10l3-3 3 3z']);
export const IconSliders = icon(['M4 6h10', 'M18 6h2', 'M4 12h4', 'M12 12h8', 'M4 18h12', 'M20 18h0', 'M16 4v4', 'M10 10v4', 'M18 16v4']);
export const IconAlert = icon(['M12 9v4', 'M12 17h.01', 'M10.3 3.9L2 18a2 2 0 0 0 1.7 3h16.6a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z']);
export const IconCloudOff = icon(['M3 3l18 18', 'M9 5.5A6 6 0 0 1 18 10h1a4 4 0 0 1 1.6 7.7', 'M6.3 8.3A6 6 0 0 0 7 20h10']);
export const IconInbox = icon(['M4 13l3-8h10l3 8', 'M4 13v6h16v-6', 'M4 13h5l1 2h4l1-2h5']);
export const IconGrip = icon(['M9 6h.01', 'M15 6h.01', 'M9 12h.01', 'M15 12h.01', 'M9 18h.01', 'M15 18h.01']);
export const IconExternal = icon(['M14 4h6v6', 'M20 4l-9 9', 'M18 14v6H4V6h6']);

/** The product mark, drawn like app-mark.svg. */
export function AppMark({ size = 25 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 1024 1024" aria-hidden="true">
      <rect x="66" y="66" width="892" height="892" rx="286" fill="#edf3fc" stroke="#1688ed" stroke-width="48" />
      <path d="m280 512 155 155 310-310" fill="none" stroke="#1688ed" stroke-width="78" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}
