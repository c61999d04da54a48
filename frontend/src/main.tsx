import '../styles/index.css';
import { render } from 'preact';
import { windowLabel } from './lib/bridge';
import { applyInstalledFonts } from './lib/fonts';
import { isQuickAddPage } from './lib/quickAdd';
import { App } from './ui/App';
import { QuickAddWindow } from './ui/QuickAddWindow';

const root = document.getElementById('root');
// Both windows load this page; the quick-add window gets its own surface.
const quickAdd = isQuickAddPage(windowLabel(), location.pathname);
if (root) render(quickAdd ? <QuickAddWindow /> : <App />, root);
// The font probe comes before the first layout of text, which then looks up only the
// installed fonts: here after the quick-add window's first render, whose start
// questions are then on their way; the main window runs it within its start.
if (quickAdd) applyInstalledFonts();
